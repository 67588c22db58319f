#include "app/session_windows.h"

namespace corvane::shell {

void SessionWindows::insert(std::uint64_t session_id, std::string label) {
    std::lock_guard lock(mu_);
    map_.insert_or_assign(session_id, std::move(label));
}

void SessionWindows::erase(std::uint64_t session_id) {
    std::lock_guard lock(mu_);
    map_.erase(session_id);
}

std::vector<std::uint64_t> SessionWindows::take_window(std::string_view label) {
    std::vector<std::uint64_t> ids;
    std::lock_guard lock(mu_);
    for (auto it = map_.begin(); it != map_.end();) {
        if (it->second == label) {
            ids.push_back(it->first);
            it = map_.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

std::size_t SessionWindows::size() const {
    std::lock_guard lock(mu_);
    return map_.size();
}

}  // namespace corvane::shell
