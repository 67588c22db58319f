#include "platform/present_requests.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include <glib-unix.h>
#include <glib.h>

#include "app/single_instance.h"

namespace corvane::shell {

namespace {

// More than a handful of launches at once are not waited for.
constexpr int kMostConnections = 8;
constexpr guint kRequestSeconds = 5;

struct Server {
    UniqueFd listener;
    std::function<bool(const std::string&)> present;
    int connections = 0;
};

struct Connection {
    Server* server;
    UniqueFd fd;
    std::string received;
    guint watch = 0;
    guint timer = 0;
};

void finish(Connection* c) {
    g_source_remove(c->watch);
    g_source_remove(c->timer);
    --c->server->connections;
    delete c;
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    char buf[kMostRequestBytes];
    const ssize_t n = ::recv(c->fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n <= 0) {
        finish(c);
        return G_SOURCE_REMOVE;
    }
    c->received.append(buf, static_cast<std::size_t>(n));
    const RequestRead read = read_present_request(c->received);
    if (!read.request && !read.bad) return G_SOURCE_CONTINUE;
    if (read.request && c->server->present(read.request->startup_id)) {
        (void)::send(c->fd.get(), kPresentedAnswer.data(), kPresentedAnswer.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    finish(c);
    return G_SOURCE_REMOVE;
}

gboolean on_too_slow(gpointer data) {
    finish(static_cast<Connection*>(data));
    return G_SOURCE_REMOVE;
}

gboolean on_connection(gint fd, GIOCondition, gpointer data) {
    auto* server = static_cast<Server*>(data);
    for (;;) {
        UniqueFd accepted(::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted) break;
        if (server->connections >= kMostConnections || !peer_is_same_user(accepted.get())) continue;
        ++server->connections;
        auto* c = new Connection{server, std::move(accepted)};
        c->watch = g_unix_fd_add(
            c->fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, c);
        c->timer = g_timeout_add_seconds(kRequestSeconds, on_too_slow, c);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void serve_present_requests(UniqueFd listener,
                            std::function<bool(const std::string& startup_id)> present) {
    // Lives as long as the process, as the window does.
    auto* server = new Server{std::move(listener), std::move(present)};
    g_unix_fd_add(server->listener.get(), G_IO_IN, on_connection, server);
}

}  // namespace corvane::shell
