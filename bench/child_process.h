#pragma once

// A program a benchmark runs beside it (OpenSSH's clients): started from
// PATH with each standard stream where the caller puts it, and signalled
// and waited for when it goes, unless it was waited for already.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/unique_fd.h"

extern char** environ;

namespace corvane::bench {

// A standard stream left as ours, or put on /dev/null; any other value is
// a descriptor of ours the stream is made a copy of.
inline constexpr int kInherit = -1;
inline constexpr int kDevNull = -2;

struct ChildOptions {
    int in = kDevNull;
    int out = kDevNull;
    int err = kInherit;
    std::filesystem::path cwd;  // empty: ours
    int stop_signal = SIGTERM;  // sent when the object goes first
};

// Both ends close on exec: only the ends a child is given reach it.
struct Pipe {
    UniqueFd read, write;
};
inline Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class Child {
  public:
    // How it ended, and the CPU it used (user and system).
    struct End {
        int status = 0;
        double cpu_seconds = 0;
        bool ok() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    };

    // Throws "cannot run NAME" when it does not start.
    Child(std::vector<std::string> argv, const ChildOptions& options)
        : stop_signal_(options.stop_signal) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        place(actions, 0, options.in, O_RDONLY);
        place(actions, 1, options.out, O_WRONLY);
        place(actions, 2, options.err, O_WRONLY);
        if (!options.cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot run " + argv[0]);
        }
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, stop_signal_);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Once only: a second wait would take any child of ours.
    End wait() {
        if (pid_ <= 0) throw std::logic_error("waited for twice");
        End end;
        rusage usage{};
        ::wait4(pid_, &end.status, 0, &usage);
        pid_ = -1;
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        end.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        return end;
    }

  private:
    static void place(posix_spawn_file_actions_t& actions, int stream, int fd, int flags) {
        if (fd == kDevNull)
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", flags, 0);
        if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, stream);
    }

    pid_t pid_ = -1;
    int stop_signal_;
};

}  // namespace corvane::bench
