#include "ssh/connect_client.h"

#include <sys/socket.h>

#include <cerrno>

#include "keys/ssh_key.h"
#include "ssh/authenticate.h"
#include "ssh/stream_pump.h"
#include "ssh/tcp_connect.h"
#include "util/base64.h"
#include "util/oneshot.h"
#include "util/try.h"

namespace corvane {

namespace {

// The server's host key as algorithm name and wire blob.
Result<PublicKey> server_public_key(ssh_session s) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK) {
        return fail(CoreError::ssh(ssh_get_error(s)));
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

// Handshake over `fd`, host-key check, authentication. Blocking.
Result<SshSessionPtr> handshake(int fd, const ConnectTarget& target, const ConnectContext& ctx) {
    SshSessionPtr s(ssh_new());
    if (!s) return fail(CoreError::ssh("cannot create an SSH session"));
    CORVANE_TRY(apply_client_settings(s.get(), *ctx.settings, fd));
    // libssh refuses an empty user name as an option; authentication names
    // the user itself either way.
    if (!target.username.empty() &&
        ssh_options_set(s.get(), SSH_OPTIONS_USER, target.username.c_str()) != SSH_OK) {
        return fail(CoreError::ssh(ssh_get_error(s.get())));
    }
    if (ssh_connect(s.get()) != SSH_OK) return fail(CoreError::ssh(ssh_get_error(s.get())));
    CORVANE_TRY(check_host_key(s.get(), target, ctx));
    CORVANE_TRY(authenticate(s.get(), target));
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
Result<UniqueFd> open_jump_stream(SshClient& jump, const ConnectTarget& target) {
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
            c.open_channel(DirectTcpip{host, port, "127.0.0.1", 0}, pump, {},
                           [sender](Result<std::uint64_t> id) {
                               if (!id) return (void)sender->send(fail(id.error()));
                               sender->send({});
                           });
        });
    if (!posted) return fail(CoreError::ssh(jump.end_reason()));
    auto opened = rx.wait();
    if (!opened) return fail(CoreError::ssh(jump.end_reason()));
    if (!*opened) return fail(opened->error());
    return ours;
}

void attempt(SshConnection& conn, ConnectTarget& target, const ConnectContext& ctx,
             const std::function<void(Result<ConnectedClient>)>& done) {
    std::shared_ptr<SshClient> jump;
    UniqueFd fd;
    if (target.jump) {
        auto j = connect_jump(std::move(*target.jump), ctx);
        if (!j) return done(fail(j.error()));
        jump = std::move(j->client);
        auto stream = open_jump_stream(*jump, target);
        if (!stream) {
            jump.reset();  // ends the jump connection before the failure is told
            return done(fail(stream.error()));
        }
        fd = std::move(*stream);
    } else {
        auto tcp = tcp_connect(target.host, target.port);
        if (!tcp) return done(fail(tcp.error()));
        fd = std::move(*tcp);
    }
    auto session = handshake(fd.get(), target, ctx);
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
