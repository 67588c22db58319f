#pragma once

// What libssh logs, heard while a watch lives. libssh's log hook and level
// are its per thread, and each connection has a thread: a watch hears the
// calls its own thread makes, on that connection.

#include <functional>
#include <string_view>

#include <libssh/callbacks.h>

namespace corvane {

class LibsshLogWatch {
  public:
    // `line` is libssh's: its function's name, ": " and the text.
    using Heard = std::function<void(std::string_view line)>;

    // Hears the lines of `level` and the more urgent ones; the hook and the
    // level before are put back afterwards.
    LibsshLogWatch(int level, Heard heard);
    ~LibsshLogWatch();
    LibsshLogWatch(const LibsshLogWatch&) = delete;
    LibsshLogWatch& operator=(const LibsshLogWatch&) = delete;

  private:
    static void hook(int priority, const char* function, const char* line, void* self);

    int level_;
    ssh_logging_callback hook_;
    void* data_;
    Heard heard_;
};

}  // namespace corvane
