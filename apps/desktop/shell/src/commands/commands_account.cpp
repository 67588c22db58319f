#include "commands/commands_account.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "account/account_status.h"
#include "account/push_registration.h"
#include "account/sign_in.h"
#include "account/verification.h"
#include "app/app_state.h"
#include "app/app_sync.h"
#include "commands/account_answers.h"
#include "sync/collection_step.h"

namespace corvane::shell {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Four decimal parts of 0-255, the first 127.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        // An empty part rejects "127..1" and a trailing dot. The three-digit cap keeps value below
        // 1000 before the 255 check, so a part such as "0127" fails.
        if (part.empty() || part.size() > 3 || !all_digits(part)) return false;
        int value = 0;
        for (char ch : part) value = value * 10 + (ch - '0');
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        // The last part has no dot after it, so the loop ends there rather than stripping a
        // prefix.
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Whether the address after "http://" names this machine. The authority
// ends where a URL parser ends it ("/", "\", "?" or "#"), and its host
// follows the last "@". Anything unusual (percent escapes, blanks, short
// IPv4 forms) counts as another host.
bool names_loopback(std::string_view rest) {
    // For "user@localhost:8080/api", the authority is "user@localhost:8080", and after the last
    // '@' it becomes "localhost:8080".
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host keeps its brackets so it can be compared with "[::1]". A missing
    // closing bracket counts as another host.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    // A port, when present, must be ':' followed by digits: ":8080" passes, ":80x" fails.
    if (!port.empty() && !(port.starts_with(':') && all_digits(port.substr(1)))) return false;
    return host == "[::1]" || equals_ignoring_case(host, "localhost") || is_loopback_ipv4(host);
}

// The fault of a server address, if any: https:// anywhere, http:// only on
// this machine (a bearer token and a password travel to it).
std::optional<std::string_view> server_url_fault(std::string_view url) {
    if (url.starts_with(kHttps)) return std::nullopt;
    if (!url.starts_with(kHttp)) return "server url must start with http:// or https://";
    if (names_loopback(url.substr(kHttp.size()))) return std::nullopt;
    return "server url must use https:// (http:// only for a loopback address)";
}

void account_status_body(Call& c) {
    c.ok(to_json(current_status(app_state(c).account)));
}

void account_set_server_url_body(Call& c) {
    // A failed read ends the body with no answer of its own.
    auto args = c.read(arg::Text{"url"});
    if (!args) return;
    auto& [url] = *args;
    // The check runs before set_server_url, so a rejected address leaves the stored account
    // unchanged.
    if (auto fault = server_url_fault(url)) return c.fail(*fault);
    c.ok(to_json(set_server_url(app_state(c).account, std::move(url))));
}

void account_logout_body(Call& c) {
    c.ok(to_json(clear_account(app_state(c).account)));
}

void push_status_body(Call& c) {
    // Registered is reported exactly when a device token is stored, and the token goes out with
    // it.
    auto token = stored_device_token(app_state(c).account);
    c.ok(to_json(PushStatus{token.has_value(), std::move(token)}));
}

void sign_in_body(Call& c, SignIn kind) {
    auto args = c.read(arg::Text{"email"}, arg::Text{"password"});
    if (!args) return;
    auto& [email, password] = *args;
    // The step drops the sync result and always calls done, so a failed hosts sync cannot fail the
    // sign-in through this step.
    auto hosts_step = [vault = app_state(c).vault](AccountClientPtr client,
                                                   std::function<void()> done) {
        sync_hosts_step(std::move(client), vault,
                        [done = std::move(done)](Result<SyncStepOutcome>) { done(); });
    };
    // Answers with the account status as JSON, or with the error text.
    sign_in(account_of(c), std::move(hosts_step), kind, std::move(email), std::move(password),
            [responder = c.share_responder()](Result<AccountStatus> status) {
                if (!status) return responder->error(status.error());
                responder->ok(to_json(*status));
            });
}

void account_login_body(Call& c) {
    sign_in_body(c, SignIn::Login);
}

void account_register_body(Call& c) {
    sign_in_body(c, SignIn::Register);
}

void account_verify_email_body(Call& c) {
    auto args = c.read(arg::Text{"code"});
    if (!args) return;
    auto& [code] = *args;
    // The completion answers with the new account status, or the error text.
    verify_email(account_of(c), std::move(code), answer_call<AccountStatus>(c));
}

void account_resend_code_body(Call& c) {
    // answer_call<void> answers null on success.
    resend_code(account_of(c), answer_call<void>(c));
}

void account_delete_body(Call& c) {
    delete_account(account_of(c), answer_call<AccountStatus>(c));
}

// This platform obtains no push token: never registered, nothing sent.
void push_register_body(Call& c) {
    // Answers "not registered, no token" without reaching the account server.
    c.ok(to_json(PushStatus{false, std::nullopt}));
}

void push_unregister_body(Call& c) {
    // Success answers null; a failure answers its error text.
    unregister_device(account_of(c), [responder = c.share_responder()](Result<void> done) {
        if (!done) return responder->error(done.error());
        responder->ok(Json());
    });
}

// One full pass now, beside the background task and without its flags.
void sync_hosts_body(Call& c) {
    // Answers with the pass's result as JSON, or its error text.
    run_sync(sync_target(shared_app_state(c)),
             [responder = c.share_responder()](Result<SyncResult> result) {
                 if (!result) return responder->error(result.error());
                 responder->ok(to_json(*result));
             });
}

}  // namespace

void register_account_commands(Dispatcher& d) {
    // Synchronous reads of the account state, run where the dispatcher runs synchronous commands
    // by default.
    for (auto [name, body] : {std::pair{"account_status", &account_status_body},
                              std::pair{"push_status", &push_status_body}}) {
        d.add({name, CommandMode::Synchronous, TakesState::Yes, body});
    }
    // These write the settings file: not on the main loop.
    for (auto [name, body] : {std::pair{"account_set_server_url", &account_set_server_url_body},
                              std::pair{"account_logout", &account_logout_body}}) {
        // Named to run on the record thread.
        d.add(
            {name, CommandMode::Synchronous, TakesState::Yes, body, nullptr, RunsOn::RecordThread});
    }
    for (auto [name, body] : {std::pair{"account_login", &account_login_body},
                              std::pair{"account_register", &account_register_body},
                              std::pair{"push_register", &push_register_body},
                              std::pair{"push_unregister", &push_unregister_body},
                              std::pair{"account_verify_email", &account_verify_email_body},
                              std::pair{"account_resend_code", &account_resend_code_body},
                              std::pair{"account_delete", &account_delete_body}}) {
        // Spawned: each answers later through its shared responder.
        d.add({name, CommandMode::Spawned, TakesState::Yes, body});
    }
    // Registered apart because its body runs a sync pass rather than an account operation.
    d.add({"sync_hosts", CommandMode::Spawned, TakesState::Yes, &sync_hosts_body});
}

}  // namespace corvane::shell
