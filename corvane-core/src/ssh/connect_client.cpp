#include "ssh/connect_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "keys/ssh_key.h"
#include "ssh/authenticate.h"
#include "ssh/libssh_error.h"
#include "ssh/stream_pump.h"
#include "ssh/tcp_connect.h"
#include "util/base64.h"
#include "util/oneshot.h"
#include "util/text_util.h"
#include "util/try.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// The time one hop of an attempt may spend on the server: from the TCP
// connect (or the jump channel) until the host key is in hand, and from
// the user's answer until authentication ends.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit) : at_(Clock::now() + limit) {}
    Clock::time_point at() const { return at_; }
    bool passed() const { return Clock::now() >= at_; }
    // At least 1 ms: libssh reads 0 as its own default.
    std::chrono::milliseconds left() const {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now());
        return std::max(ms, std::chrono::milliseconds(1));
    }
    // Time spent waiting for the user does not count.
    void extend(Clock::duration d) { at_ += d; }

  private:
    Clock::time_point at_;
};

// The jump route's channel is a stream channel with a window as large as
// the largest the target's own channels use (its SFTP session's), so the
// route never caps what they carry; the pump holds little of it.
constexpr std::uint32_t kJumpWindow = 16u << 20;

// Bounds libssh's blocking waits (it times each call as a whole, however
// slowly the server trickles bytes in).
Result<void> limit_blocking_waits(ssh_session s, std::chrono::milliseconds limit) {
    const long seconds = static_cast<long>(limit.count() / 1000);
    const long micros = static_cast<long>(limit.count() % 1000) * 1000;
    if (ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &micros) != SSH_OK)
        return fail(libssh_failure(s));
    return {};
}

// A name that holds a control character, a space or a comma could forge
// trust (known_hosts is written line by line, names separated by commas)
// or reach a different host than the one shown (the resolver stops at a
// NUL): it never reaches the resolver, a prompt or known_hosts.
Result<void> check_names(const ConnectTarget& t) {
    if (text::unsafe_in_name(t.host))
        return fail(CoreError::ssh("invalid host name: " + text::json_quote(t.host)));
    if (text::unsafe_in_name(t.username))
        return fail(CoreError::ssh("invalid user name: " + text::json_quote(t.username)));
    return {};
}

// The server's host key as algorithm name and wire blob.
Result<PublicKey> server_public_key(ssh_session s) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK) {
        return fail(libssh_failure(s));
    }
    const SshKeyPtr key(raw);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || b64 == nullptr) {
        return fail(CoreError::ssh("cannot read the server's host key"));
    }
    const SshCharPtr text(b64);
    const auto blob = base64::decode(text.get());
    if (!blob) return fail(CoreError::ssh("cannot read the server's host key"));
    auto parsed = parse_public_key_blob(*blob);
    if (!parsed) return fail(CoreError::ssh(parsed.error().detail()));
    return parsed;
}

// The verifier's failures reach the page through "ssh error: ...".
CoreError as_ssh_error(const CoreError& e) {
    return e.kind() == CoreError::Kind::Ssh ? e : CoreError::ssh(e.detail());
}

Result<void> check_host_key(ssh_session s, const ConnectTarget& target, const ConnectContext& ctx) {
    const auto server_key = CORVANE_TRY(server_public_key(s));
    if (!ctx.verify) return fail(CoreError::ssh("Unknown server key"));  // nothing to trust it by
    const auto trusted =
        ctx.verify(ctx.known_hosts, target.host, target.port, server_key, ctx.prompt);
    if (!trusted) return fail(as_ssh_error(trusted.error()));
    if (!*trusted) return fail(CoreError::ssh("Unknown server key"));
    return {};
}

// Handshake over `fd`, host-key check, authentication. Blocking, within
// the deadline. `connecting` tells whether libssh has taken the socket. A
// connection the server or the network ended meanwhile fails with its end
// ("connection closed"), whatever text libssh was left with.
Result<void> run_handshake(ssh_session s, int fd, const ConnectTarget& target,
                           const ConnectContext& ctx, Deadline& deadline, bool& connecting) {
    CORVANE_TRY(apply_client_settings(s, *ctx.settings, fd));
    // libssh refuses an empty user name as an option; authentication names
    // the user itself either way.
    if (!target.username.empty() &&
        ssh_options_set(s, SSH_OPTIONS_USER, target.username.c_str()) != SSH_OK) {
        return fail(libssh_failure(s));
    }
    CORVANE_TRY(limit_blocking_waits(s, deadline.left()));
    connecting = true;
    HandshakeWatch watch(s);
    if (ssh_connect(s) != SSH_OK)
        return fail(deadline.passed() ? server_timeout() : watch.failure());
    const auto asked = Clock::now();
    CORVANE_TRY(check_host_key(s, target, ctx));
    deadline.extend(Clock::now() - asked);
    CORVANE_TRY(limit_blocking_waits(s, deadline.left()));
    auto auth = request_auth_service(s);
    if (auth) {
        // libssh times each call as a whole: the login gets what is left.
        CORVANE_TRY(limit_blocking_waits(s, deadline.left()));
        auth = authenticate(s, target);
    }
    if (!auth) {
        const bool late = auth.error().kind() == CoreError::Kind::Ssh && deadline.passed();
        return fail(late                   ? server_timeout()
                    : watch.socket_ended() ? watch.failure()
                                           : auth.error());
    }
    // Later blocking calls fall back to the inactivity limit.
    return limit_blocking_waits(
        s, std::chrono::ceil<std::chrono::seconds>(ctx.settings->inactivity_timeout));
}

// The session, or the failure; a server that ended the connection during
// the handshake had libssh close `fd` already, which then lets go of it.
Result<SshSessionPtr> handshake(UniqueFd& fd, const ConnectTarget& target,
                                const ConnectContext& ctx, Deadline& deadline) {
    SshSessionPtr s(ssh_new());
    if (!s) return fail(CoreError::ssh("cannot create an SSH session"));
    bool connecting = false;
    if (auto done = run_handshake(s.get(), fd.get(), target, ctx, deadline, connecting); !done) {
        if (connecting) release_if_closed(s.get(), fd);
        return fail(done.error());
    }
    return s;
}

// Runs a whole attempt for the jump host on its own connection and waits
// for it.
Result<ConnectedClient> connect_jump(ConnectTarget jump, const ConnectContext& ctx) {
    jump.jump.reset();  // one hop only
    auto [tx, rx] = make_oneshot<Result<ConnectedClient>>();
    auto sender = std::make_shared<OneshotSender<Result<ConnectedClient>>>(std::move(tx));
    connect_client(std::move(jump), ctx,
                   [sender](Result<ConnectedClient> r) { sender->send(std::move(r)); });
    auto result = rx.wait();
    if (!result) return fail(CoreError::ssh("the jump connection ended"));
    return std::move(*result);
}

// A byte stream to the target through a direct-tcpip channel of the jump
// connection; the jump host resolves the target's name.
Result<UniqueFd> open_jump_stream(SshClient& jump, const ConnectTarget& target,
                                  const Deadline& deadline) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return fail(CoreError::ssh(os_error_text(errno)));
    }
    UniqueFd ours(sv[0]);
    auto pump = std::make_shared<StreamPump>(UniqueFd(sv[1]), StreamPump::EndRule::CloseChannel);
    auto [tx, rx] = make_oneshot<Result<void>>();
    auto sender = std::make_shared<OneshotSender<Result<void>>>(std::move(tx));
    const bool posted =
        jump.post([host = target.host, port = target.port, pump, sender](SshConnection& c) {
            c.open_channel(DirectTcpip{host, port, "127.0.0.1", 0}, pump,
                           ChannelOptions{kJumpWindow}, [sender](Result<std::uint64_t> id) {
                               if (!id) return (void)sender->send(fail(id.error()));
                               sender->send({});
                           });
        });
    if (!posted) return fail(CoreError::ssh(jump.end_reason()));
    bool expired = false;
    auto opened = rx.wait_until(deadline.at(), expired);
    if (expired) return fail(server_timeout());
    if (!opened) return fail(CoreError::ssh(jump.end_reason()));
    if (!*opened) return fail(opened->error());
    return ours;
}

void attempt(SshConnection& conn, ConnectTarget& target, const ConnectContext& ctx,
             const std::function<void(Result<ConnectedClient>)>& done) {
    // Every name of the route is checked before anything is connected.
    if (auto names = check_names(target); !names) return done(fail(names.error()));
    if (target.jump) {
        if (auto names = check_names(*target.jump); !names) return done(fail(names.error()));
    }
    const auto limit = ctx.settings->connect_timeout;
    std::shared_ptr<SshClient> jump;
    UniqueFd fd;
    std::optional<Deadline> deadline;
    if (target.jump) {
        // The jump hop had its own limit; this hop's starts now.
        auto j = connect_jump(std::move(*target.jump), ctx);
        if (!j) return done(fail(j.error()));
        jump = std::move(j->client);
        deadline.emplace(limit);
        auto stream = open_jump_stream(*jump, target, *deadline);
        if (!stream) {
            jump.reset();  // ends the jump connection before the failure is told
            return done(fail(stream.error()));
        }
        fd = std::move(*stream);
    } else {
        deadline.emplace(limit);
        auto tcp = tcp_connect(target.host, target.port, deadline->at());
        if (!tcp) return done(fail(tcp.error()));
        fd = std::move(*tcp);
    }
    auto session = handshake(fd, target, ctx, *deadline);
    if (!session) {
        fd.reset();
        jump.reset();
        return done(fail(session.error()));
    }
    const bool tcp = !jump;
    conn.adopt(std::move(*session), std::move(fd), tcp, jump);
    auto client = std::make_shared<SshClient>(conn.shared_from_this());
    done(ConnectedClient{std::move(client), std::move(jump)});
}

}  // namespace

void connect_client(ConnectTarget target, ConnectContext context,
                    std::function<void(Result<ConnectedClient>)> done) {
    if (!context.settings) context.settings = std::make_shared<const ClientSettings>();
    auto conn = std::make_shared<SshConnection>(*context.settings);
    conn->start([target = std::make_shared<ConnectTarget>(std::move(target)),
                 context = std::move(context),
                 done = std::move(done)](SshConnection& c) { attempt(c, *target, context, done); });
}

}  // namespace corvane
