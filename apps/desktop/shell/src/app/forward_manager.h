#pragma once

// The table of running forward rules. Starting rules comes with the port
// forwarding engine; stopping all of them at exit is already its job here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "records/records.h"

namespace corvane::shell {

struct RunningForward {
    ForwardKind kind = ForwardKind::Local;
    std::uint16_t bound_port = 0;
    // Ends the rule: aborts a local rule's listener, disconnects a remote
    // rule's connection; calls its argument when done. No failure.
    std::function<void(std::function<void()>)> stop;
};

class ForwardManager {
  public:
    explicit ForwardManager(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Takes every running rule out of the table and stops them one after
    // another; `done` runs after the last.
    void stop_all(std::function<void()> done);

    // Rule id -> running rule. The lock is held only to insert, look up or
    // take out, never while a rule starts or stops.
    std::mutex running_mu;
    std::map<std::string, RunningForward> running;

  private:
    std::filesystem::path data_dir_;
};

}  // namespace corvane::shell
