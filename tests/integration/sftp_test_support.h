#pragma once

// What the SFTP suites share: the tests' own SFTP server with its scenario
// and request log, fixture trees in the test user's home, and waiting for
// the client's callbacks.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sftp/sftp_client.h"
#include "ssh_test_support.h"

namespace corvane::testing {

// A scenario for the tests' SFTP server (tests/fixtures/sftp_server) in a
// folder of its own that the test user can read, with a request log it can
// write. `command()` is what the rig runs as the "sftp" subsystem.
class SftpScenario {
  public:
    explicit SftpScenario(nlohmann::json scenario = nlohmann::json::object());
    ~SftpScenario();
    SftpScenario(const SftpScenario&) = delete;
    SftpScenario& operator=(const SftpScenario&) = delete;

    std::string command() const;
    // The requests received, in order, without the server's process id.
    std::vector<std::string> requests() const;
    // The same, per server process (one per channel), in start order.
    std::vector<std::vector<std::string>> requests_by_process() const;
    // Waits (bounded) until `line` has been received.
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = 15s) const;

  private:
    std::filesystem::path dir_;
};

// Entries of a scenario's tree, and a fault it answers `request` with.
nlohmann::json scenario_dir(const std::string& path);
nlohmann::json scenario_file(const std::string& path, const std::string& data = "");
nlohmann::json scenario_fault(const std::string& request, nlohmann::json action);

// One sshd whose "sftp" subsystem is the tests' server with `scenario`.
struct Stub {
    explicit Stub(nlohmann::json given, SshdOptions options = {})
        : scenario(std::move(given)), sshd(with_sftp(std::move(options))) {}

    SshdOptions with_sftp(SshdOptions options) {
        options.sftp = scenario.command();
        return options;
    }

    SftpScenario scenario;
    Sshd sshd;
};

// A folder of its own under the test user's home, owned by that user;
// removed with the object.
class HomeTree {
  public:
    explicit HomeTree(const std::string& name);
    ~HomeTree();
    HomeTree(const HomeTree&) = delete;
    HomeTree& operator=(const HomeTree&) = delete;

    // The folder's path as the server sees it.
    const std::string& path() const { return path_; }
    std::string at(const std::string& relative) const { return path_ + "/" + relative; }

    // Each made as the test user's (mode set after the owner).
    void file(const std::string& relative, const std::string& data = "", mode_t mode = 0644) const;
    void dir(const std::string& relative, mode_t mode = 0755) const;
    void link(const std::string& relative, const std::string& target) const;
    void fifo(const std::string& relative) const;
    // A folder that stays root's.
    void root_dir(const std::string& relative, mode_t mode = 0755) const;
    void own(const std::string& relative) const;

  private:
    std::string path_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// `n` letters in a sequence that does not repeat at block sizes, so a block
// read or written in the wrong place shows.
std::string letter_pattern(std::size_t n);

// Starts an SFTP client on `client` and waits (bounded).
Result<std::shared_ptr<sftp::SftpClient>> start_sftp(const std::shared_ptr<SshClient>& client,
                                                     sftp::SftpOptions options = {});

// Runs one request and waits for its completion (bounded).
template <class T, class Op>
Result<T> wait_for_result(Op op, std::chrono::milliseconds limit = 30s) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    op([promise](Result<T> r) { promise->set_value(std::move(r)); });
    if (future.wait_for(limit) != std::future_status::ready) {
        return fail(CoreError::io("the test gave up waiting"));
    }
    return future.get();
}

}  // namespace corvane::testing
