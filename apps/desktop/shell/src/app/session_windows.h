#pragma once

// Session id -> label of the window that opened the session. The connect
// commands add entries, ssh_disconnect removes its own, and the window
// clean-up takes out a destroyed window's.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class SessionWindows {
  public:
    void insert(std::uint64_t session_id, std::string label);
    void erase(std::uint64_t session_id);
    // Removes and returns the ids opened from `label` (compared byte for
    // byte), in ascending id order, which is the order they were opened in.
    std::vector<std::uint64_t> take_window(std::string_view label);
    std::size_t size() const;

  private:
    mutable std::mutex mu_;
    std::map<std::uint64_t, std::string> map_;
};

}  // namespace corvane::shell
