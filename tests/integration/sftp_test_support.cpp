/*
 * Builds fixtures for the SFTP suites. SftpScenario writes a JSON scenario and an empty request
 * log into a fresh temporary folder. The tests' server, started through command(), reads that
 * scenario and appends one line per request to the log, each line beginning with its process id.
 * requests(), requests_by_process() and wait_for read the log back. HomeTree makes a uniquely
 * named folder in the test user's home and creates entries in it owned by that user. Both classes
 * delete their folder on destruction, ignoring errors.
 */
#include "sftp_test_support.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::testing {

namespace {

constexpr const char* kTestUser = "corvane-test";

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// --- SftpScenario ---

SftpScenario::SftpScenario(nlohmann::json scenario) {
    char tmpl[] = "/tmp/corvane-sftp-XXXXXX";
    must(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    dir_ = tmpl;
    // mkdtemp creates the folder 0700; 0755 lets the server, running as the test user, read
    // scenario.json.
    must(::chmod(dir_.c_str(), 0755) == 0, "chmod");
    const auto log = dir_ / "requests.log";
    { std::ofstream(log).flush(); }
    // The log is created empty first so that 0666 can be set on it, letting the server append to
    // it.
    must(::chmod(log.c_str(), 0666) == 0, "chmod");
    // The server learns the log's path from the scenario itself, so "log" must be set before the
    // dump below.
    scenario["log"] = log.string();
    const auto file = dir_ / "scenario.json";
    std::ofstream(file) << scenario.dump();
    must(::chmod(file.c_str(), 0644) == 0, "chmod");
}

SftpScenario::~SftpScenario() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string SftpScenario::command() const {
    return std::string(CORVANE_TEST_SFTP_SERVER) + " " + (dir_ / "scenario.json").string();
}

// Splits each line at its first space into pid and request. `order` keeps pids in first-seen
// order, so "12 INIT 3", "15 INIT 3", "12 LSTAT /t" give {{"INIT 3", "LSTAT /t"}, {"INIT 3"}}.
std::vector<std::vector<std::string>> SftpScenario::requests_by_process() const {
    std::ifstream in(dir_ / "requests.log");
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> by_pid;
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string pid = line.substr(0, space);
        if (!by_pid.contains(pid)) order.push_back(pid);
        by_pid[pid].push_back(line.substr(space + 1));
    }
    std::vector<std::vector<std::string>> out;
    for (const auto& pid : order) out.push_back(by_pid[pid]);
    return out;
}

std::vector<std::string> SftpScenario::requests() const {
    std::ifstream in(dir_ / "requests.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
    return out;
}

// Rereads the whole log every 10 ms and needs an exact match with one request line. It returns
// false once `limit` passes.
bool SftpScenario::wait_for(const std::string& line, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& r : requests()) {
            if (r == line) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// --- HomeTree ---

HomeTree::HomeTree(const std::string& name) {
    const passwd* pw = ::getpwnam(kTestUser);
    if (pw == nullptr) throw std::runtime_error("no test user");
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    // The pid and a per-process counter make each path unique, e.g. "<name>-4242-0" then
    // "<name>-4242-1", across parallel test processes and several trees in one process.
    static std::atomic<int> counter{0};
    path_ = std::string(pw->pw_dir) + "/" + name + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++);
    std::error_code ec;
    // Clears any leftover from an earlier run with the same path so that the mkdir below can
    // succeed.
    std::filesystem::remove_all(path_, ec);
    must(::mkdir(path_.c_str(), 0755) == 0, "mkdir " + path_);
    must(::chown(path_.c_str(), uid_, gid_) == 0, "chown");
}

HomeTree::~HomeTree() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void HomeTree::own(const std::string& relative) const {
    // lchown changes a link itself rather than its target, which may lie outside the tree.
    must(::lchown(at(relative).c_str(), uid_, gid_) == 0, "lchown " + relative);
}

void HomeTree::file(const std::string& relative, const std::string& data, mode_t mode) const {
    std::ofstream(at(relative), std::ios::binary) << data;
    own(relative);
    must(::chmod(at(relative).c_str(), mode) == 0, "chmod " + relative);
}

void HomeTree::dir(const std::string& relative, mode_t mode) const {
    // mkdir's mode is reduced by the umask, so chmod afterwards sets the exact mode.
    must(::mkdir(at(relative).c_str(), mode) == 0, "mkdir " + relative);
    own(relative);
    must(::chmod(at(relative).c_str(), mode) == 0, "chmod " + relative);
}

void HomeTree::link(const std::string& relative, const std::string& target) const {
    must(::symlink(target.c_str(), at(relative).c_str()) == 0, "symlink " + relative);
    own(relative);
}

void HomeTree::fifo(const std::string& relative) const {
    must(::mkfifo(at(relative).c_str(), 0644) == 0, "mkfifo " + relative);
    own(relative);
}

// Never passed to own, so it keeps the creating process's owner.
void HomeTree::root_dir(const std::string& relative, mode_t mode) const {
    must(::mkdir(at(relative).c_str(), mode) == 0, "mkdir " + relative);
    must(::chmod(at(relative).c_str(), mode) == 0, "chmod " + relative);
}

// --- clients ---

Result<std::shared_ptr<sftp::SftpClient>> start_sftp(const std::shared_ptr<SshClient>& client,
                                                     sftp::SftpOptions options) {
    // Waits up to wait_for_result's default of 30 s and returns an io failure if no callback
    // comes.
    return wait_for_result<std::shared_ptr<sftp::SftpClient>>(
        [&](auto done) { sftp::SftpClient::start(client, options, std::move(done)); });
}

std::string letter_pattern(std::size_t n) {
    std::string s(n, '\0');
    // i * 7 cycles every 26 letters, and i / 251 shifts the cycle once every 251 bytes. For
    // example, i=251 gives 'q' where the plain cycle would give 'p'.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

nlohmann::json scenario_dir(const std::string& path) {
    return {{"path", path}, {"type", "dir"}};
}

nlohmann::json scenario_file(const std::string& path, const std::string& data) {
    return {{"path", path}, {"type", "file"}, {"data", data}};
}

// Overwrites any "request" key already in `action`, so the result has the shape the scenario's
// "faults" list takes.
nlohmann::json scenario_fault(const std::string& request, nlohmann::json action) {
    action["request"] = request;
    return action;
}

}  // namespace corvane::testing
