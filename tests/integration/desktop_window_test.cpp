// The desktop window under Xvfb: a test build of the program with a probe
// script in its page (tests/fixtures/desktop/probe.js) that drives the real
// bridge and reports on standard output.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serve_process.h"
#include "sftp_test_support.h"
#include "sshd_rig.h"
#include "test_files.h"

#ifdef CORVANE_DESKTOP_PROBE

namespace {

struct ProbeRun {
    int status = -1;
    std::vector<std::string> reports;  // the "probe: " lines, without the prefix
};

// A child process whose standard output or error (`stream`) comes back
// through a pipe.
struct Child {
    pid_t pid = -1;
    int read_end = -1;
};

// Runs `timeout` with `args` (the bound against a hang, then the program),
// after `prepare` has set the child's environment.
Child start_child(int stream, const std::function<void()>& prepare, std::vector<std::string> args) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_ends[1], stream);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        prepare();
        ::setpgid(0, 0);
        args.insert(args.begin(), "timeout");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("timeout", argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    return {pid, pipe_ends[0]};
}

// Reads the rest of the child's stream into `text`; gives its exit status.
int finish_child(Child& c, std::string& text) {
    char buf[4096];
    for (ssize_t n; (n = ::read(c.read_end, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(c.read_end);
    int status = -1;
    ::waitpid(c.pid, &status, 0);
    return status;
}

// The probe's environment: its data home and scripts. Only this harness
// relaxes WebKit's sandbox, which cannot start as root in a container.
void probe_env(const std::filesystem::path& data_home, const std::string& script_path) {
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("CORVANE_PROBE_SCRIPT", script_path.c_str(), 1);
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
}

// The "probe: " lines of `text`, without the prefix; a last line without
// its line feed stays in `text`.
std::vector<std::string> take_reports(std::string& text) {
    std::vector<std::string> reports;
    for (std::size_t pos; (pos = text.find('\n')) != std::string::npos;) {
        const std::string line = text.substr(0, pos);
        text.erase(0, pos + 1);
        if (line.starts_with("probe: ")) reports.push_back(line.substr(7));
    }
    return reports;
}

// One run of the probe program with its own X server and session bus.
// `script` names a fixture; `setup` (a file) runs before it when given.
// `events` "scripts" makes the window send its events as scripts alone;
// `probe` is the program to run.
ProbeRun run_probe(const std::filesystem::path& data_home, const char* script = "probe.js",
                   bool native_plugins = false, const std::filesystem::path& setup = {},
                   const char* events = nullptr, const std::string& probe = CORVANE_DESKTOP_PROBE) {
    const std::string dir = CORVANE_FIXTURES "/desktop/";
    std::string script_path = dir + "probe_helpers.js:";
    if (!setup.empty()) script_path += setup.string() + ":";
    script_path += dir + script;
    Child child =
        start_child(STDOUT_FILENO,
                    [&] {
                        probe_env(data_home, script_path);
                        if (native_plugins) ::setenv("CORVANE_PROBE_PLUGINS", "native", 1);
                        if (events) ::setenv("CORVANE_PROBE_EVENTS", events, 1);
                    },
                    {"-k", "5", "300", "dbus-run-session", "--", "xvfb-run", "-a", probe});
    if (child.pid < 0) return {};
    ProbeRun run;
    std::string text;
    run.status = finish_child(child, text);
    text += '\n';
    run.reports = take_reports(text);
    return run;
}

TEST(DesktopWindow, PageTalksThroughTheBridgeAndKeepsLocalStorage) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);

    const std::vector<std::string> common = {
        // The compiled-in icon and the class of the desktop entry.
        "window icon 32x32 (1 image) CARDINAL class com.corvane.app/com.corvane.app",
        R"(version {"id":5,"ok":"1.0.14"})",
        R"(invoke {"id":7,"ok":false})",
        R"(unknown {"err":"Command no_such_command not found","id":9})",
        R"(deep {"err":"invalid message: nesting too deep","id":11})",
        R"(events [{"event":"probe","payload":{"n":1}},{"event":"probe","payload":{"n":2}}])",
        "ack answered null",
        "forged refused Error: refused",
        "window.open refused",
        "after navigation corvane://app/index.html",
    };
    const char* page = "page corvane://app/index.html title=corvane size=1024x720 label=main";

    ProbeRun first = run_probe(home);
    EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0)
        << "closing the window ends the program cleanly (status " << first.status << ")";
    std::vector<std::string> expected = {page, "storage null"};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(first.reports, expected);

    ProbeRun second = run_probe(home);
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
    expected = {page, "storage written by run 1"};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(second.reports, expected) << "local storage survives a restart";

    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// A run of `script` with a fresh sshd that holds a file of `size` random
// bytes, named to the script by `window.__fileTarget` (and `more_setup`
// after it); `digest` gets the file's SHA-256.
ProbeRun run_on_random_file(const char* script, std::size_t size, std::string& digest,
                            const char* events = nullptr,
                            const std::string& probe = CORVANE_DESKTOP_PROBE,
                            const std::string& more_setup = {}) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    corvane::testing::Sshd sshd;
    const auto file = sshd.dir() / "random.bin";
    digest = corvane::testing::write_random_file(file, size);
    const auto setup = home / "target.js";
    std::ofstream(setup) << "window.__fileTarget = "
                         << nlohmann::json{{"port", sshd.port()},
                                           {"user", sshd.user()},
                                           {"password", sshd.password()},
                                           {"file", file.string()},
                                           {"size", size}}
                                .dump()
                         << ";\n"
                         << more_setup << "\n";
    ProbeRun run = run_probe(home, script, false, setup, events, probe);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return run;
}

// A session's output whole and in order, and its end after its last byte,
// over each way the window's events reach the page: the web process's
// extension beside the program (a build) or where `make install` puts it,
// scripts by choice, and scripts because no extension is found (a copy of
// the program beside an empty web-extensions/).
TEST(DesktopWindow, SixteenMebibytesOfTerminalOutputArriveIntact) {
    constexpr std::size_t kSize = 16u << 20;
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path lone = ::mkdtemp(tmpl);
    std::filesystem::create_directory(lone / "web-extensions");
    std::filesystem::copy_file(CORVANE_DESKTOP_PROBE, lone / "corvane-desktop-probe");
    struct Case {
        const char* what;
        const char* events;
        std::string probe;
        const char* carrier;
    };
    std::vector<Case> cases = {
        {"extension", nullptr, CORVANE_DESKTOP_PROBE, "frames"},
        {"scripts chosen", "scripts", CORVANE_DESKTOP_PROBE, "scripts"},
        {"no extension found", nullptr, (lone / "corvane-desktop-probe").string(), "scripts"},
    };
#ifdef CORVANE_BUILD_DIR
    const auto prefix = lone / "installed";
    const std::string install =
        "cmake --install " CORVANE_BUILD_DIR " --prefix " + prefix.string() + " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    std::filesystem::copy_file(CORVANE_DESKTOP_PROBE, prefix / "bin/corvane-desktop-probe");
    cases.push_back({"installed extension", nullptr,
                     (prefix / "bin/corvane-desktop-probe").string(), "frames"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string want;
        ProbeRun run = run_on_random_file("stream.js", kSize, want, c.events, c.probe);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_EQ(run.reports,
                  (std::vector<std::string>{std::string("stream ") + c.carrier + " " +
                                            std::to_string(kSize) + " " + want +
                                            " END eof,exit:3,closed,closed end after-data"}));
    }
    std::error_code ec;
    std::filesystem::remove_all(lone, ec);
}

// A terminal floods the page while a big folder is listed (the flood takes
// longer than the listing on a quiet machine): the output and the listing's
// pieces share the extension's socket, and both arrive whole, the output in
// its order.
TEST(DesktopWindow, ABigListingAndATerminalFloodShareTheSocket) {
    constexpr std::size_t kSize = 128u << 20;
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(tmpl);
    constexpr int kNames = 60'000;  // a text of several pieces
    for (int i = 0; i < kNames; ++i)
        std::ofstream(folder / ("name-" + std::to_string(i) + "-" + std::string(100, 'x')));
    std::string want;
    ProbeRun run =
        run_on_random_file("stream.js", kSize, want, nullptr, CORVANE_DESKTOP_PROBE,
                           "window.__listTarget = " + nlohmann::json(folder.string()).dump() + ";");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports, (std::vector<std::string>{
                               "stream frames " + std::to_string(kSize) + " " + want +
                                   " END eof,exit:3,closed,closed end after-data",
                               "listing (reply null) in pieces, as answered, 60000 names"}));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Each read command's bytes as the file holds them, fetched by the name the
// reply gives and by no other; once only; and not by the next document.
TEST(DesktopWindow, FileReadsArriveAsTheirBytesOnceForTheirPageOnly) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    corvane::testing::Sshd sshd;
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::string> want;
    for (const auto& f : corvane::testing::transport_read_cases()) {
        const auto path = sshd.dir() / f.name;
        std::ofstream(path, std::ios::binary) << f.content;
        for (const std::string cmd : corvane::testing::kReadCommands) {
            cases.push_back({{"name", f.name},
                             {"cmd", cmd},
                             {"path", path.string()},
                             {"maxBytes", f.max_bytes}});
            const auto [bytes, truncated] = corvane::testing::expected_read(f, cmd);
            const std::string kept = std::to_string(bytes.size());
            want.push_back(std::string(f.name) + " " + cmd + " " + kept + "/" + kept + " " +
                           corvane::testing::sha256_of_text(bytes) +
                           (truncated ? " true" : " false") + " forged refused again refused");
        }
    }
    want.push_back("after reload refused");
    const auto setup = home / "reads.js";
    std::ofstream(setup) << "window.__reads = "
                         << nlohmann::json{{"port", sshd.port()},
                                           {"user", sshd.user()},
                                           {"password", sshd.password()},
                                           {"cases", cases}}
                                .dump()
                         << ";\n";
    ProbeRun run = run_probe(home, "reads.js", false, setup);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports, want);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// A read whose server fails once some of the file is read: the window's
// page gets the call's error, and no address of bytes to fetch.
TEST(DesktopWindow, AReadThatFailsMidwayIsTheCallsError) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    // 32 KiB READs: the 48th fails once 1.5 MiB are read.
    corvane::testing::Stub stub(nlohmann::json{
        {"tree",
         {{{"path", "/f"},
           {"type", "file"},
           {"data", corvane::testing::letter_pattern(4u << 20)}}}},
        {"faults", {{{"request", "READ"}, {"nth", 48}, {"status", 4}, {"message", "disk"}}}}});
    const auto setup = home / "reads.js";
    std::ofstream(setup) << "window.__reads = "
                         << nlohmann::json{{"port", stub.sshd.port()},
                                           {"user", stub.sshd.user()},
                                           {"password", stub.sshd.password()},
                                           {"reload", false},
                                           {"cases",
                                            {{{"name", "failing"},
                                              {"cmd", "sftp_read_file"},
                                              {"path", "/f"},
                                              {"maxBytes", 8u << 20}}}}}
                                .dump()
                         << ";\n";
    ProbeRun run = run_probe(home, "reads.js", false, setup);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports,
              std::vector<std::string>{"failing sftp_read_file error io error: Failure: disk"});
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// A big listing's pieces come among the window's events, over the
// extension's socket or, without it, in the scripts' batches, and hold every
// name exactly; the script message itself is answered with null.
TEST(DesktopWindow, ABigListingsPiecesComeAmongTheEvents) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    const auto folder = home / "many";
    std::filesystem::create_directory(folder);
    constexpr int kNames = 12'000;  // several pieces
    for (int i = 0; i < kNames; ++i)
        std::ofstream(folder / ("name \"quoted\" \\ \t " + std::to_string(i) + " \u00e9"));
    const auto setup = home / "target.js";
    std::ofstream(setup) << "window.__listTarget = " << nlohmann::json(folder.string()).dump()
                         << ";\n";
    for (const char* events : {static_cast<const char*>(nullptr), "scripts"}) {
        SCOPED_TRACE(events ? events : "extension");
        ProbeRun run = run_probe(home, "listing_pieces.js", false, setup, events);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_EQ(run.reports,
                  (std::vector<std::string>{std::string("reply null, many pieces by ") +
                                            (events ? "scripts" : "frames") +
                                            ", 12000 names (12000 as named), answered 12000"}));
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// Big folders in the real page's SFTP view, as the served page's
// end-to-end case lists them: 100,000 remote names in a pane on a saved
// host, the pane saying "loading…" and then the count so far while they
// come, and 20,000 local names; each in name order (the folder first), and
// a click and the End key select rows.
TEST(DesktopWindow, BigFoldersListInOrderAndTheirRowsSelect) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    // Made out of order, so that only the page's sort puts them in it.
    const auto plant = [](const std::filesystem::path& folder, int count) {
        std::filesystem::create_directories(folder / "zz-folder");
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "name-%06d.txt", (i * 7919) % count);
            std::ofstream(folder / name);
        }
    };
    constexpr int kLocal = 20'000;
    constexpr int kRemote = 100'000;
    corvane::testing::Sshd sshd;
    const auto remote = sshd.dir() / "big";
    plant(home / "big", kLocal);
    plant(remote, kRemote);
    const auto setup = home / "target.js";
    std::ofstream(setup) << "window.__listTarget = "
                         << nlohmann::json((home / "big").string()).dump()
                         << ";\nwindow.__listCount = " << kLocal + 1 << ";\n"
                         << "window.__remote = "
                         << nlohmann::json{{"port", sshd.port()},
                                           {"user", sshd.user()},
                                           {"password", sshd.password()},
                                           {"folder", remote.string()},
                                           {"count", kRemote + 1}}
                                .dump()
                         << ";\n";
    // Their pieces over the extension's socket, or without it in scripts.
    for (const char* events : {static_cast<const char*>(nullptr), "scripts"}) {
        SCOPED_TRACE(events ? events : "extension");
        ProbeRun run = run_probe(home, "big_list.js", false, setup, events);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_EQ(run.reports,
                  (std::vector<std::string>{
                      "remote listed 100001 first zz-folder, said loading… then loading… N",
                      "remote click selects name-000000.txt (clicked name-000000.txt)",
                      "remote End selects name-099999.txt",
                      "local listed 20001 first zz-folder",
                      "local click selects name-000000.txt (clicked name-000000.txt)",
                      "local End selects name-019999.txt",
                  }));
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// 10 MB pasted through the real page's terminal into `cat > FILE`: the file
// holds the text byte for byte, whether the page's input goes over the
// extension's socket or, without the extension, is posted.
TEST(DesktopWindow, ATenMegabytePasteArrivesByteForByte) {
    corvane::testing::Sshd sshd({.config = {"PermitEmptyPasswords yes"}});
    for (const char* events : {static_cast<const char*>(nullptr), "scripts"}) {
        SCOPED_TRACE(events ? events : "extension");
        char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
        const std::filesystem::path home = ::mkdtemp(tmpl);
        // Where the shell's user writes the file.
        char folder_tmpl[] = "/tmp/corvane-paste-XXXXXX";
        const std::filesystem::path folder = ::mkdtemp(folder_tmpl);
        std::filesystem::permissions(folder, std::filesystem::perms::all);
        const auto setup = home / "target.js";
        std::ofstream(setup) << "window.__pasteTarget = "
                             << nlohmann::json{{"port", sshd.port()},
                                               {"user", corvane::testing::empty_password_user()},
                                               {"folder", folder.string()},
                                               {"name", "paste.txt"}}
                                    .dump()
                             << ";\n";
        ProbeRun run = run_probe(home, "paste.js", false, setup, events);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        const std::string digest = corvane::testing::sha256_of_file(folder / "paste.txt");
        EXPECT_EQ(run.reports,
                  (std::vector<std::string>{"pasted 10000000 of 10000000 bytes, sha256 " + digest +
                                            ", input " + (events ? "posted" : "socket")}));
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        std::filesystem::remove_all(folder, ec);
    }
}

TEST(DesktopWindow, NativeClipboardAndOpenerCheck) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    ProbeRun run = run_probe(home, "native_plugins.js", true);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports, (std::vector<std::string>{
                               R"(clipboard {"id":2,"ok":"copied ✓ text"})",
                               R"(open_url {"err":"url not allowed: file:///etc/passwd","id":4})",
                               R"(test_emit {"err":"Command test_emit not found","id":6})",
                           }));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// A key generation runs on the file thread: the window's page keeps
// getting events and answers meanwhile, and the window still closes.
TEST(DesktopWindow, EventsStillArriveDuringAHugeKeyGeneration) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    ProbeRun run = run_probe(home, "file_thread.js");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports,
              (std::vector<std::string>{
                  R"(during generation [{"event":"probe","payload":{"n":1}}] generated=false)"}));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

// A program run to its end without a display (a launch that opened a
// window would fail): its exit status and standard error.
struct Ended {
    int status = -1;
    std::string err;
};

Ended run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& data_home) {
    std::vector<std::string> args = {"60"};
    args.insert(args.end(), argv.begin(), argv.end());
    Child child = start_child(
        STDERR_FILENO,
        [&] {
            ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        },
        args);
    Ended e;
    if (child.pid < 0) return e;
    e.status = finish_child(child, e.err);
    return e;
}

// One window per data folder, without a session bus: a second launch on the
// folder brings the first window back and ends with status 0; a served
// instance on it is refused. The first window was hidden by its page, which
// reports when it is shown again.
TEST(DesktopWindow, ASecondLaunchBringsTheFirstWindowForward) {
    char tmpl[] = "/tmp/corvane-desktop-XXXXXX";
    const std::filesystem::path home = ::mkdtemp(tmpl);
    const std::filesystem::path dir = home / "com.corvane.app";
    const std::string fixtures = CORVANE_FIXTURES "/desktop/";
    Child first = start_child(
        STDOUT_FILENO,
        [&] {
            probe_env(home, fixtures + "probe_helpers.js:" + fixtures + "single_instance.js");
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        },
        {"-k", "5", "300", "xvfb-run", "-a", CORVANE_DESKTOP_PROBE});
    ASSERT_GE(first.pid, 0);
    // The first window's reports, as they come.
    std::string text;
    std::vector<std::string> reports;
    while (reports.empty()) {
        char buf[4096];
        const ssize_t n = ::read(first.read_end, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        reports = take_reports(text);
    }
    ASSERT_EQ(reports, std::vector<std::string>{"hidden"});

    // While the window waits: a served instance is refused, a second launch
    // brings the window back (which then closes).
#ifdef CORVANE_BINARY
    const Ended served = run_to_end({CORVANE_BINARY, "--serve", "--test-mode"}, home);
    EXPECT_TRUE(WIFEXITED(served.status) && WEXITSTATUS(served.status) == 1) << served.status;
    EXPECT_EQ(served.err,
              "corvane: the data folder " + dir.string() + " is in use by a corvane window\n");
#endif
    const Ended second = run_to_end({CORVANE_DESKTOP_PROBE}, home);
    EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
    EXPECT_EQ(second.err,
              "corvane: already running on " + dir.string() + "; its window was brought forward\n");

    const int status = finish_child(first, text);
    text += '\n';
    for (auto& r : take_reports(text)) reports.push_back(std::move(r));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reports, (std::vector<std::string>{"hidden", "shown again"}));

    // The folder is free again: a served instance starts on it.
#ifdef CORVANE_BINARY
    corvane::testing::ServeProcess after(home);
    EXPECT_TRUE(after.ready()) << after.first_line();
#endif
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace

#endif  // CORVANE_DESKTOP_PROBE
