// The desktop window under Xvfb: a test build of the program with a probe
// script in its page (tests/fixtures/desktop/probe.js) that drives the real
// bridge and reports on standard output.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sshd_rig.h"
#include "test_files.h"

#ifdef CORVANE_DESKTOP_PROBE

namespace {

struct ProbeRun {
    int status = -1;
    std::vector<std::string> reports;  // the "probe: " lines, without the prefix
};

// One run of the probe program with its own X server and session bus. Only
// this harness relaxes WebKit's sandbox, which cannot start as root in a
// container.
// `script` names a fixture; `setup` (a file) runs before it when given.
ProbeRun run_probe(const std::filesystem::path& data_home, const char* script = "probe.js",
                   bool native_plugins = false, const std::filesystem::path& setup = {}) {
    const std::string dir = CORVANE_FIXTURES "/desktop/";
    std::string script_path = dir + "probe_helpers.js:";
    if (!setup.empty()) script_path += setup.string() + ":";
    script_path += dir + script;
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        ::setenv("CORVANE_PROBE_SCRIPT", script_path.c_str(), 1);
        if (native_plugins) ::setenv("CORVANE_PROBE_PLUGINS", "native", 1);
        ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        ::setpgid(0, 0);
        ::execlp("timeout", "timeout", "-k", "5", "300", "dbus-run-session", "--", "xvfb-run", "-a",
                 CORVANE_DESKTOP_PROBE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ProbeRun run;
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const auto line = text.substr(pos, end - pos);
        if (line.starts_with("probe: ")) run.reports.push_back(line.substr(7));
        pos = end + 1;
    }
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
// bytes, named to the script by `window.__fileTarget`; `digest` gets the
// file's SHA-256.
ProbeRun run_on_random_file(const char* script, std::size_t size, std::string& digest) {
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
                         << ";\n";
    ProbeRun run = run_probe(home, script, false, setup);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return run;
}

TEST(DesktopWindow, SixteenMebibytesOfTerminalOutputArriveIntact) {
    constexpr std::size_t kSize = 16u << 20;
    std::string want;
    ProbeRun run = run_on_random_file("stream.js", kSize, want);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports, (std::vector<std::string>{"stream " + std::to_string(kSize) + " " +
                                                     want + " END eof,exit:3,closed,closed"}));
}

// The file viewer's largest read: about 110 MB of answer text.
TEST(DesktopWindow, AThirtyMebibyteRemoteReadArrivesWhole) {
    constexpr std::size_t kSize = 30u << 20;
    std::string want;
    ProbeRun run = run_on_random_file("sftp_read.js", kSize, want);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.reports,
              (std::vector<std::string>{"read " + std::to_string(kSize) + " " + want + " false"}));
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

}  // namespace

#endif  // CORVANE_DESKTOP_PROBE
