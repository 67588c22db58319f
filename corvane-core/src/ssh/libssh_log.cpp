#include "ssh/libssh_log.h"

#include <utility>

namespace corvane {

LibsshLogWatch::LibsshLogWatch(int level, Heard heard)
    : level_(ssh_get_log_level()),
      hook_(ssh_get_log_callback()),
      data_(ssh_get_log_userdata()),
      heard_(std::move(heard)) {
    ssh_set_log_callback(&LibsshLogWatch::hook);
    ssh_set_log_userdata(this);
    ssh_set_log_level(level);
}

LibsshLogWatch::~LibsshLogWatch() {
    ssh_set_log_level(level_);
    ssh_set_log_callback(hook_);
    ssh_set_log_userdata(data_);
}

void LibsshLogWatch::hook(int, const char*, const char* line, void* self) {
    // libssh refuses to put back an empty hook, so this one stays after the
    // watch, with no watch behind it.
    if (self == nullptr) return;
    static_cast<LibsshLogWatch*>(self)->heard_(line != nullptr ? line : "");
}

}  // namespace corvane
