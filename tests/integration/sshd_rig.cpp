#include "sshd_rig.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "util/base64.h"

extern char** environ;

namespace corvane::testing {

std::string rig_path(std::string_view fixture) {
    return std::string(CORVANE_FIXTURES) + "/" + std::string(fixture) + "/rig";
}

RigOutcome run_rig_command(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all{script};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot run " + script);
    }
    // stderr is small; read stdout first, then stderr.
    auto slurp = [](int fd) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return text;
    };
    RigOutcome outcome;
    outcome.out = slurp(out[0]);
    outcome.err = slurp(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

std::string run_rig_script(const std::string& script, const std::vector<std::string>& args) {
    auto outcome = run_rig_command(script, args);
    if (outcome.status != 0) {
        throw std::runtime_error(script + " failed (status " + std::to_string(outcome.status) +
                                 "): " + outcome.err);
    }
    return std::move(outcome.out);
}

namespace {

std::string run_rig(const std::vector<std::string>& args) {
    return run_rig_script(rig_path("sshd"), args);
}

}  // namespace

Sshd::Sshd(SshdOptions options) {
    char tmpl[] = "/tmp/corvane-sshd-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::vector<std::string> args{"start", dir_.string(), "--key-type", options.key_type};
    for (auto& line : options.config) {
        args.push_back("--config");
        args.push_back(line);
    }
    for (auto& [name, address] : options.resolve) {
        args.push_back("--resolve");
        args.push_back(name + "=" + address);
    }
    args.insert(args.end(),
                {"--sftp", options.sftp, "--max-sessions", std::to_string(options.max_sessions)});
    try {
        take(run_rig(args));
    } catch (...) {
        std::filesystem::remove_all(dir_);
        throw;
    }
}

Sshd::~Sshd() {
    try {
        run_rig({"stop", dir_.string()});
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void Sshd::take(const std::string& json_text) {
    const auto j = nlohmann::json::parse(json_text);
    port_ = j.at("port").get<std::uint16_t>();
    user_ = j.at("user").get<std::string>();
    password_ = j.at("password").get<std::string>();
    host_key_line_ = j.at("hostKey").get<std::string>();
}

PublicKey Sshd::host_key() const {
    std::istringstream in(host_key_line_);
    std::string algorithm, b64;
    in >> algorithm >> b64;
    auto blob = base64::decode(b64);
    if (!blob) throw std::runtime_error("bad host key line: " + host_key_line_);
    return {algorithm, *blob};
}

std::filesystem::path Sshd::client_key(const std::string& type, const std::string& name,
                                       std::optional<std::string> passphrase, bool authorize) {
    std::vector<std::string> args{"client-key", dir_.string(), type, name};
    if (passphrase) {
        args.push_back("--passphrase");
        args.push_back(*passphrase);
    }
    if (!authorize) args.push_back("--no-authorize");
    const auto j = nlohmann::json::parse(run_rig(args));
    return j.at("path").get<std::string>();
}

void Sshd::restart(bool new_host_key) {
    std::vector<std::string> args{"restart", dir_.string()};
    if (new_host_key) args.push_back("--new-host-key");
    take(run_rig(args));
}

void Sshd::pause() {
    run_rig({"signal", dir_.string(), "STOP"});
}
void Sshd::resume() {
    run_rig({"signal", dir_.string(), "CONT"});
}
void Sshd::kill() {
    run_rig({"signal", dir_.string(), "KILL"});
}

std::string Sshd::log() const {
    std::ifstream in(dir_ / "sshd.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::size_t Sshd::log_count(std::string_view needle) const {
    const std::string text = log();
    std::size_t count = 0;
    for (auto pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

bool Sshd::wait_for_log(std::string_view needle, std::size_t times,
                        std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (log_count(needle) < times) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string empty_password_user() {
    const auto j = nlohmann::json::parse(run_rig({"user", "--empty-password"}));
    return j.at("emptyPasswordUser").get<std::string>();
}

}  // namespace corvane::testing
