/*
 * Runs an SSH server on loopback in which an acceptor thread accepts each client and starts a
 * serving thread for it, and the test steers those threads from outside. Each serving loop polls
 * the socket and a per-connection eventfd, answers the queued libssh messages, runs the jobs
 * queued by run(), and then sends any held forward grants or session opens once the shared holding
 * flags are cleared. The shared mutex mu_ guards the flags, the counter and the recorded requests,
 * and cv_ is notified whenever a request is recorded. Each connection's own mutex guards its job
 * queue and its ended flag. After acceptance, test code reaches a session only through queued
 * jobs, so all libssh use of that session stays on its serving thread.
 */
#include "scripted_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <stdexcept>

#include <libssh/libssh.h>

#include "delay_proxy.h"

namespace corvane::testing {

namespace {

// Adds one to an eventfd's counter, which makes it readable so that a poll on it returns; a failed
// write is ignored.
void wake(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Reads the counter of the nonblocking eventfd, which resets it so the next poll waits again; on a
// zero counter the read just fails.
void drain(int fd) {
    std::uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

// The password of an authentication request. libssh marks the message
// interface deprecated in favour of server callbacks, but with those set it
// answers global requests itself and never hands them over.
const char* password_of(ssh_message m) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const char* password = ssh_message_auth_password(m);
#pragma GCC diagnostic pop
    // A request without a password gives a string instead of null, so the strcmp in handle never
    // receives null.
    return password != nullptr ? password : "";
}

// The reason code in libssh's text of a refused channel open
// ("Channel opening failure: channel N error (CODE) ...").
int refusal_reason(const char* text) {
    const char* at = text != nullptr ? std::strstr(text, "error (") : nullptr;
    // Example: for text holding "error (2)", atoi reads 2 from just after the marker; null text,
    // or text without the marker, gives -1.
    return at != nullptr ? std::atoi(at + std::strlen("error (")) : -1;
}

}  // namespace

// Per-connection state shared by its serving thread and the test's threads. mu guards jobs and
// ended. The held lists, late and dropped are touched only on the serving thread, where jobs also
// run.
struct ScriptedServer::Connection {
    ssh_session session = nullptr;
    // Signalled by run() and drop_connections() so the serving thread leaves its 100 ms poll
    // early.
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::mutex mu;
    std::vector<std::function<void(Connection&)>> jobs;
    // Set under mu once the serving loop has exited; after that, run() and drop_connections()
    // queue nothing more.
    bool ended = false;
    bool dropped = false;
    std::vector<ssh_message> held;  // tcpip-forward requests not yet answered
    // Session channel open requests left unanswered while holding_opens_ is set.
    std::vector<ssh_message> held_opens;
    // Channels kept so that wait_late_channels_closed can check whether the client has closed
    // them.
    std::vector<ssh_channel> late;  // confirmed after being held
    std::thread thread;
};

// Each server generates its own Ed25519 host key; a failure to create the bind, make the key or
// import it throws before anything listens.
ScriptedServer::ScriptedServer(std::uint16_t chosen_port)
    : chosen_port_(chosen_port), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    bind_ = ssh_bind_new();
    ssh_key key = nullptr;
    if (bind_ == nullptr || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        throw std::runtime_error("scripted server: no host key");
    }
    bool no = false;
    // Turns off libssh's reading of its server config file, so settings on the host do not change
    // this server.
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
    listener_ = listen_loopback(port_);
    if (!listener_) throw std::runtime_error("scripted server: cannot listen");
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The steps run in order. The acceptor is joined first, so no connection is added afterwards. The
// list is then taken under mu_, and each serving thread is woken and joined outside that lock,
// because serving threads take mu_ themselves. Only after that is the bind freed.
ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    wake(stop_.get());
    acceptor_.join();
    std::vector<std::unique_ptr<Connection>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(connections_);
    }
    for (auto& c : all) {
        wake(c->wake.get());
        c->thread.join();
    }
    ssh_bind_free(bind_);
}

void ScriptedServer::accept_loop() {
    while (!stopping_) {
        pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        // The stop eventfd is never drained, so once it fires every poll returns at once and the
        // loop ends on stopping_; a failed poll just retries.
        if (::poll(p, 2, -1) <= 0 || p[1].revents != 0) continue;
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ssh_session s = ssh_new();
        // A 10 s libssh timeout for the blocking calls on this session, including the key exchange
        // in serve.
        long timeout = 10;
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
        // A client whose session cannot be set up is dropped, and accepting goes on.
        if (ssh_bind_accept_fd(bind_, s, fd) != SSH_OK) {
            ssh_free(s);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->session = s;
        // The reference stays valid after the move because the unique_ptr still owns the
        // Connection. The thread is assigned while mu_ is held, so the destructor, which swaps the
        // list out under mu_, never sees a Connection without its thread.
        Connection& ref = *c;
        std::lock_guard lock(mu_);
        connections_.push_back(std::move(c));
        ref.thread = std::thread([this, &ref] { serve(ref); });
    }
}

void ScriptedServer::serve(Connection& c) {
    ssh_session s = c.session;
    // Answers a tcpip-forward with success and the bound port: the port asked for, or chosen_port_
    // when the client asked for 0. For example, asking for 0 with chosen_port 5022 reports 5022.
    // It also frees the message.
    const auto grant = [this](ssh_message m) {
        const int asked = ssh_message_global_request_port(m);
        ssh_message_global_request_reply_success(
            m, asked == 0 ? chosen_port_ : static_cast<std::uint16_t>(asked));
        ssh_message_free(m);
    };
    // Answers one message and frees it, except for held forward requests and held session opens.
    // Those stay undisposed in the connection's lists. Every other kind gets libssh's default
    // reply.
    const auto handle = [&](ssh_message m) {
        const int type = ssh_message_type(m);
        const int subtype = ssh_message_subtype(m);
        // Password authentication with kPassword succeeds for any user; any other attempt is
        // refused, with password offered as the only method.
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD &&
            std::strcmp(password_of(m), kPassword) == 0) {
            ssh_message_auth_reply_success(m, 0);
        } else if (type == SSH_REQUEST_AUTH) {
            ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
            ssh_message_reply_default(m);
        } else if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD) {
            bool hold = false;
            {
                std::lock_guard lock(mu_);
                const char* address = ssh_message_global_request_address(m);
                // The request is recorded before the hold check, so forward_requests lists held
                // requests too, and the notify wakes wait_for_forward_requests.
                requests_.emplace_back(address != nullptr ? address : "",
                                       ssh_message_global_request_port(m));
                hold = holding_;
                cv_.notify_all();
            }
            // A held message is not freed here. The serving loop grants it once holding_ is
            // cleared, or frees it without reply when the session ends.
            if (hold) return c.held.push_back(m);
            return grant(m);
        } else if (type == SSH_REQUEST_GLOBAL &&
                   subtype == SSH_GLOBAL_REQUEST_CANCEL_TCPIP_FORWARD) {
            std::lock_guard lock(mu_);
            const char* address = ssh_message_global_request_address(m);
            cancels_.emplace_back(address != nullptr ? address : "",
                                  ssh_message_global_request_port(m));
            cv_.notify_all();
            // Every cancel is recorded and answered with success.
            ssh_message_global_request_reply_success(m, 0);
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION) {
            bool hold = false;
            {
                std::lock_guard lock(mu_);
                // Counted whether or not the open is held.
                ++session_opens_;
                hold = holding_opens_;
                cv_.notify_all();
            }
            if (hold) return c.held_opens.push_back(m);
            ssh_message_reply_default(m);
        } else {
            ssh_message_reply_default(m);
        }
        ssh_message_free(m);
    };

    // A failed key exchange skips the loop and goes straight to cleanup.
    bool up = ssh_handle_key_exchange(s) == SSH_OK;
    while (up && !stopping_ && !c.dropped) {
        pollfd p[2] = {{ssh_get_fd(s), POLLIN, 0}, {c.wake.get(), POLLIN, 0}};
        (void)::poll(p, 2, 100);
        if (p[1].revents != 0) drain(c.wake.get());
        // The session is nonblocking only while messages are drained, so ssh_message_get returns
        // null once none are queued. Blocking is restored for the jobs, which do channel reads and
        // writes.
        ssh_set_blocking(s, 0);
        while (ssh_message m = ssh_message_get(s)) handle(m);
        ssh_set_blocking(s, 1);
        std::vector<std::function<void(Connection&)>> jobs;
        {
            std::lock_guard lock(c.mu);
            // Jobs are swapped out under c.mu and run without it, so test threads can queue more
            // while these run.
            jobs.swap(c.jobs);
        }
        for (auto& job : jobs) job(c);
        // Held answers go out once released.
        bool release = false;
        {
            std::lock_guard lock(mu_);
            release = !holding_;
        }
        if (release) {
            // Held grants go out in arrival order, on the first round after holding_ is cleared.
            for (ssh_message m : c.held) grant(m);
            c.held.clear();
        }
        bool confirm = false;
        {
            std::lock_guard lock(mu_);
            confirm = !holding_opens_;
        }
        if (confirm) {
            for (ssh_message m : c.held_opens) {
                // A null channel from the accept leaves nothing to track.
                if (ssh_channel ch = ssh_message_channel_request_open_reply_accept(m)) {
                    c.late.push_back(ch);
                }
                ssh_message_free(m);
            }
            c.held_opens.clear();
        }
        // A closed peer, or a socket shut by drop_connections, ends the loop at this check.
        up = ssh_is_connected(s) != 0;
    }
    std::vector<std::function<void(Connection&)>> late;
    {
        std::lock_guard lock(c.mu);
        // ended is set together with taking the queue under c.mu. Every job queued before this
        // point runs below, and none can be queued after it, so no waiting run() caller is left
        // with a job that never runs.
        c.ended = true;
        late.swap(c.jobs);
    }
    for (auto& job : late) job(c);  // on a dead session: they fail at once
    // Held messages still unanswered are freed without any reply.
    for (ssh_message m : c.held) ssh_message_free(m);
    c.held.clear();
    for (ssh_message m : c.held_opens) ssh_message_free(m);
    c.held_opens.clear();
    ssh_free(s);
}

// Targets only the newest connection. Returns false when there is none, when it has ended, or when
// the job has not finished within 30 s. The promise is shared, so the queued wrapper can signal
// the caller's future after the job runs.
bool ScriptedServer::run(std::function<void(Connection&)> job) {
    Connection* c = nullptr;
    {
        std::lock_guard lock(mu_);
        if (!connections_.empty()) c = connections_.back().get();
    }
    if (c == nullptr) return false;
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    {
        std::lock_guard lock(c->mu);
        if (c->ended) return false;
        c->jobs.push_back([job = std::move(job), finished](Connection& on) {
            job(on);
            finished->set_value();
        });
    }
    // The wake makes the serving loop run the job without waiting out its poll.
    wake(c->wake.get());
    return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

void ScriptedServer::hold_grants() {
    std::lock_guard lock(mu_);
    holding_ = true;
}

void ScriptedServer::release_grants() {
    {
        std::lock_guard lock(mu_);
        holding_ = false;
    }
    // The empty job wakes the newest connection's loop; its release step comes after its jobs in
    // the same round.
    run([](Connection&) {});  // a round of the loop sends them
}

std::vector<std::pair<std::string, std::uint16_t>> ScriptedServer::forward_requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

// Waits on cv_, which is notified on every recorded request; true once at least n requests are
// recorded within limit.
bool ScriptedServer::wait_for_forward_requests(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::vector<std::pair<std::string, std::uint16_t>> ScriptedServer::cancel_requests() const {
    std::lock_guard lock(mu_);
    return cancels_;
}

bool ScriptedServer::wait_for_cancel_requests(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return cancels_.size() >= n; });
}

void ScriptedServer::hold_session_opens() {
    std::lock_guard lock(mu_);
    holding_opens_ = true;
}

void ScriptedServer::confirm_held_opens() {
    {
        std::lock_guard lock(mu_);
        holding_opens_ = false;
    }
    run([](Connection&) {});  // a round of the loop confirms them
}

std::size_t ScriptedServer::session_opens() const {
    std::lock_guard lock(mu_);
    return session_opens_;
}

// Checks through run() every 50 ms. It is true only once the newest connection has at least one
// late channel and every one of them reports closed, so with none confirmed it waits out the whole
// limit.
bool ScriptedServer::wait_late_channels_closed(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        bool all = false;
        run([&all](Connection& c) {
            all = !c.late.empty();
            for (ssh_channel ch : c.late) all = all && ssh_channel_is_closed(ch) != 0;
        });
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

ScriptedServer::Opened ScriptedServer::open_forwarded(const std::string& address,
                                                      std::uint16_t port,
                                                      const std::string& probe) {
    Opened out;
    out.reason = -1;
    // Runs on the serving thread, which fills out while this thread waits in run().
    run([&](Connection& c) {
        ssh_session s = c.session;
        ssh_channel ch = ssh_channel_new(s);
        if (ch == nullptr) return;
        if (ssh_channel_open_reverse_forward(ch, address.c_str(), port, "192.0.2.1", 40404) !=
            SSH_OK) {
            // The reason code comes from libssh's error text, and is -1 when no code is found
            // there.
            out.reason = refusal_reason(ssh_get_error(s));
            ssh_channel_free(ch);
            return;
        }
        out.confirmed = true;
        out.reason = 0;
        ssh_channel_write(ch, probe.data(), static_cast<std::uint32_t>(probe.size()));
        char buf[256];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Asks for at most the probe's remaining length, so no more bytes than were sent are
        // collected. For example, "ping" stops after 4 bytes. Each read waits up to 200 ms and the
        // loop up to 10 s; a read error, or no data at EOF, ends it early.
        while (out.echoed.size() < probe.size() && std::chrono::steady_clock::now() < end) {
            const auto want = std::min(sizeof buf, probe.size() - out.echoed.size());
            const int n =
                ssh_channel_read_timeout(ch, buf, static_cast<std::uint32_t>(want), 0, 200);
            if (n < 0 || (n == 0 && ssh_channel_is_eof(ch))) break;
            out.echoed.append(buf, static_cast<std::size_t>(n));
        }
        // EOF and close are sent whether or not the echo is complete.
        ssh_channel_send_eof(ch);
        ssh_channel_close(ch);
        ssh_channel_free(ch);
    });
    return out;
}

// The list is copied under mu_, and each connection's lock is taken afterwards on its own, never
// both at once.
void ScriptedServer::drop_connections() {
    std::vector<Connection*> all;
    {
        std::lock_guard lock(mu_);
        for (auto& c : connections_) all.push_back(c.get());
    }
    for (Connection* c : all) {
        std::lock_guard lock(c->mu);
        if (c->ended) continue;
        // The shutdown runs on the serving thread, and dropped ends its loop at the end of that
        // round.
        c->jobs.push_back([](Connection& on) {
            ::shutdown(ssh_get_fd(on.session), SHUT_RDWR);
            on.dropped = true;
        });
        wake(c->wake.get());
    }
}

}  // namespace corvane::testing
