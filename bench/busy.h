#pragma once

// A benchmark's `--busy` mode, the same in every benchmark: one CPU-bound
// process per core runs beside the measurement (users' machines are busy,
// and a design that waits for a scheduler slice per chunk collapses there),
// and each figure is the worst of its runs rather than the median, so a
// run that crawls (the first transfer on a new connection, say) shows.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bench {

// How a benchmark's runs are summed up.
struct Runs {
    bool busy = false;
    std::vector<std::string> parts;  // those named; none: all

    bool wants(std::string_view part) const {
        return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
    }

    // Quiet: the median. Busy: the longest run (a rate's minimum).
    double seconds(std::vector<double> v) const {
        std::sort(v.begin(), v.end());
        return busy ? v.back() : v[v.size() / 2];
    }
    // For costs that only grow with noise (CPU seconds): the median quiet,
    // the minimum busy.
    double cost(std::vector<double> v) const {
        std::sort(v.begin(), v.end());
        return busy ? v.front() : v[v.size() / 2];
    }
    const char* name() const { return busy ? "slowest" : "median"; }
};

// The command line: `--busy`, and the names of the parts to run among
// `known` (all when none is named). Anything else ends the program with
// its usage.
inline Runs read_runs(int argc, char** argv, std::initializer_list<std::string_view> known = {}) {
    Runs runs;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--busy") {
            runs.busy = true;
            continue;
        }
        if (std::find(known.begin(), known.end(), arg) != known.end()) {
            runs.parts.emplace_back(arg);
            continue;
        }
        std::string usage;
        for (const auto part : known) usage.append(" [").append(part).append("]");
        std::fprintf(stderr, "usage: %s [--busy]%s\n", argv[0], usage.c_str());
        std::exit(2);
    }
    return runs;
}

// One `sh -c 'while :; do :; done'` per core while it lives (none when not
// busy). The loops also end when the benchmark does, however it ends.
class CpuLoad {
  public:
    explicit CpuLoad(bool on) {
        if (!on) return;
        const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
        const pid_t parent = ::getpid();
        for (long i = 0; i < std::max(cores, 1L); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                ::execl("/bin/sh", "sh", "-c", "while :; do :; done", nullptr);
                ::_exit(127);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CpuLoad() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    std::size_t processes() const { return pids_.size(); }

  private:
    std::vector<pid_t> pids_;
};

// The line each benchmark prints first.
inline void print_mode(const Runs& runs, const CpuLoad& load) {
    if (runs.busy) {
        std::printf(
            "busy: %zu CPU-bound processes beside the measurement; figures of the slowest "
            "run, CPU seconds the least\n",
            load.processes());
    }
}

}  // namespace corvane::bench
