#pragma once

// OpenSSH's side of a figure, timed as ours is. Either one client process
// stays up while its commands are timed one by one (TimedClient), or, where
// a figure holds the connection, the clock starts at its connect
// (ConnectGate; time_from_connect for a client that runs one command and
// ends). Each command is written to its
// input with a marker command after it and timed to the marker's line in
// its output, so neither the client's start nor its connection (nor the
// time it takes to end) is in the figure, as ours is timed on a connection
// that is already up. Subtracting a separately timed set-up run instead
// leaves the noise of two runs in the difference, and a slow set-up run
// makes OpenSSH look faster than it is.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "util/unique_fd.h"

namespace corvane::bench {

// ssh's ProxyCommand (ProxyUseFdpass): once a byte arrives on `gate`, a TCP
// connection to 127.0.0.1:`port` goes to ssh over its output, and this
// process ends. ssh then talks to sshd on that socket itself.
inline int pass_connection(const char* port, const char* gate) {
    char go = 0;
    const UniqueFd waiting(::open(gate, O_RDONLY | O_CLOEXEC));
    if (!waiting || ::read(waiting.get(), &go, 1) != 1) return 1;
    const UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!sock ||
        ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return 1;
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = sock.get();
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (::sendmsg(1, &message, 0) != 1) return 1;
    ::_exit(0);  // ssh waits for this process; nothing left to tidy
}

// For the top of a benchmark's main: the exit status when this process was
// started as ssh's ProxyCommand.
inline std::optional<int> as_proxy_command(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--pass-connection")
        return pass_connection(argv[2], argv[3]);
    return std::nullopt;
}

// Starts OpenSSH's clock where ours starts, at the connect: `ssh` gets
// options() and is started first; open() waits until it has read its
// configuration and keys and runs its ProxyCommand, then lets it connect.
// What the clock holds beyond ours: the socket's passing and the
// ProxyCommand's exit, which ssh waits for.
class ConnectGate {
  public:
    using Clock = std::chrono::steady_clock;

    ConnectGate(const std::filesystem::path& dir, std::uint16_t port)
        : path_(dir / ("connect-gate-" + std::to_string(port))), port_(port) {
        std::filesystem::remove(path_);
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~ConnectGate() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    ConnectGate(const ConnectGate&) = delete;
    ConnectGate& operator=(const ConnectGate&) = delete;

    std::vector<std::string> options() const {
        // This very program, even when a build has replaced its file since.
        const std::string self = "/proc/" + std::to_string(::getpid()) + "/exe";
        return {"-o", "ProxyUseFdpass=yes", "-o",
                "ProxyCommand=" + self + " --pass-connection " + std::to_string(port_) + " " +
                    path_.string()};
    }

    // When ssh was let go; throws when it never reached its ProxyCommand.
    Clock::time_point open(std::chrono::seconds limit = std::chrono::seconds(30)) const {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            // Without a reader yet, a writer's open fails with ENXIO.
            const UniqueFd go(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (go) {
                const auto start = Clock::now();
                if (::write(go.get(), "g", 1) != 1) break;
                return start;
            }
            if (errno != ENXIO || Clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        throw std::runtime_error("ssh did not reach its ProxyCommand");
    }

  private:
    std::filesystem::path path_;
    std::uint16_t port_;
};

// An `ssh` command line (`args`, then the remote `command`) let go at its
// connect through `port` (ConnectGate, its FIFO in `dir`) and waited for:
// seconds from the connect to its end, and its CPU seconds. Its input and
// output are /dev/null, its errors go to `err`. Throws unless it ends with
// status 0.
struct ClientRun {
    double seconds = 0;
    double cpu_seconds = 0;
};
inline ClientRun time_from_connect(std::vector<std::string> args,
                                   const std::vector<std::string>& command,
                                   const std::filesystem::path& dir, std::uint16_t port,
                                   int err = kInherit) {
    const ConnectGate gate(dir, port);
    for (auto& a : gate.options()) args.push_back(std::move(a));
    args.insert(args.end(), command.begin(), command.end());
    Child ssh(std::move(args), {.err = err});
    const auto start = gate.open();
    const Child::End end = ssh.wait();
    const auto stop = ConnectGate::Clock::now();
    if (!end.ok()) throw std::runtime_error("ssh failed");
    return {std::chrono::duration<double>(stop - start).count(), end.cpu_seconds};
}

// Watches a stream for a line of its own (a trailing "\r" aside) without
// keeping the stream: only a line's first bytes are kept, as many as it
// takes to tell it is not the one.
class LineWatch {
  public:
    explicit LineWatch(std::string line) : line_(std::move(line)) {}

    // True once `bytes` complete the line; `after` then holds what followed
    // it in `bytes`, and the watch starts again from there.
    bool feed(std::string_view bytes, std::string_view* after = nullptr) {
        const std::size_t keep = line_.size() + 2;
        for (;;) {
            const auto eol = bytes.find('\n');
            if (held_.size() < keep)
                held_.append(bytes.substr(0, std::min(eol, keep - held_.size())));
            if (eol == std::string_view::npos) return false;
            std::string_view line = held_;
            if (line.ends_with('\r')) line.remove_suffix(1);
            const bool found = line == line_;
            held_.clear();
            bytes.remove_prefix(eol + 1);
            if (found) {
                if (after) *after = bytes;
                return true;
            }
        }
    }

  private:
    std::string line_;
    std::string held_;  // the start of the line being read
};

class TimedClient {
  public:
    using Clock = std::chrono::steady_clock;

    // `command` follows each timed command; its output holds `line` as a
    // line of its own (a trailing "\r" aside), which no command's echo does.
    struct Marker {
        std::string command;
        std::string line;
    };
    // Where the commands' own output goes: read here (the marker's stream),
    // or to /dev/null with the marker on the standard error.
    enum class Output { read, discard };

    // Starts `argv` in `cwd` (empty: ours) and waits, up to `limit`, for a
    // first marker: the client is connected and ready for commands.
    TimedClient(std::vector<std::string> argv, Marker marker, std::filesystem::path cwd = {},
                Output output = Output::read, std::chrono::seconds limit = std::chrono::seconds(60))
        : marker_(std::move(marker)) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that ended fails the write instead
        char tmpl[] = "/tmp/corvane-bench-stderr-XXXXXX";
        UniqueFd err(::mkstemp(tmpl));
        if (!err) throw std::runtime_error("no file for the client's errors");
        errors_ = tmpl;
        Pipe in = make_pipe(), out = make_pipe();
        input_ = std::move(in.write);
        output_ = std::move(out.read);
        ChildOptions options{.in = in.read.get(), .cwd = std::move(cwd), .stop_signal = SIGKILL};
        if (output == Output::read) {
            options.out = out.write.get();
            options.err = err.get();
        } else {
            options.err = out.write.get();
        }
        name_ = argv[0];
        child_.emplace(std::move(argv), options);
        in.read.reset();
        out.write.reset();
        (void)run("", limit);
    }
    ~TimedClient() {
        child_.reset();
        std::error_code ec;
        std::filesystem::remove(errors_, ec);
    }
    TimedClient(const TimedClient&) = delete;
    TimedClient& operator=(const TimedClient&) = delete;

    // Seconds from writing `commands` (whole lines, or none) to the marker
    // after them. Throws when the client ends first or `limit` passes.
    double run(std::string_view commands, std::chrono::seconds limit = std::chrono::seconds(600)) {
        send(commands);
        return await(limit);
    }

    // `run` in halves, so that several clients' commands go at once.
    void send(std::string_view commands) {
        std::string text(commands);
        text += marker_.command;
        text += '\n';
        sent_at_ = Clock::now();
        for (std::size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(input_.get(), text.data() + sent, text.size() - sent);
            if (n <= 0) fail("took no input");
            sent += static_cast<std::size_t>(n);
        }
    }
    double await(std::chrono::seconds limit = std::chrono::seconds(600)) {
        await_marker(sent_at_ + limit);
        return std::chrono::duration<double>(Clock::now() - sent_at_).count();
    }

    pid_t pid() const { return child_->pid(); }

    // The client's CPU time so far, user and system.
    double cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
        }
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // Ends the input and waits for the client to end; throws unless it
    // ends well.
    void finish() {
        input_.reset();
        if (!child_->wait().ok()) fail("failed");
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        std::ifstream in(errors_);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        throw std::runtime_error(name_ + " " + what + (text.empty() ? "" : ": " + text));
    }

    // Reads until the marker's line; what follows it (the marker command's
    // own output, small) is kept for the next command.
    void await_marker(Clock::time_point deadline) {
        const std::string held = std::exchange(after_marker_, {});
        if (found(held)) return;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) fail("gave no marker in time");
            pollfd p{output_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t n = ::read(output_.get(), buf_.data(), buf_.size());
            if (n <= 0) fail("ended");
            if (found({buf_.data(), static_cast<std::size_t>(n)})) return;
        }
    }
    bool found(std::string_view bytes) {
        std::string_view after;
        if (!watch_.feed(bytes, &after)) return false;
        after_marker_.assign(after);
        return true;
    }

    Marker marker_;
    std::string name_;
    std::filesystem::path errors_;
    UniqueFd input_;
    UniqueFd output_;
    std::optional<Child> child_;
    LineWatch watch_{marker_.line};
    std::string after_marker_;  // read past the last marker
    Clock::time_point sent_at_{};
    std::vector<char> buf_ = std::vector<char>(1u << 20);
};

// `sftp` reading its commands from its input (`-b -`: a command that fails
// ends it); each command's end is told by the echo of `lpwd` after it.
inline TimedClient::Marker sftp_marker() {
    return {"lpwd", "sftp> lpwd"};
}

// A POSIX shell at the far end (`ssh host`, with or without a terminal);
// the echo of a typed line never holds the output, as the quotes go.
inline TimedClient::Marker shell_marker(bool to_stderr = false) {
    return {to_stderr ? "echo bench-''marker >&2" : "echo bench-''marker", "bench-marker"};
}

}  // namespace corvane::bench
