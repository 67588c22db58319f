#pragma once

// What the window and exit clean-up need of the session registry;
// `closer_for` adapts a SessionManager to it.

#include <cstdint>
#include <functional>
#include <memory>

namespace corvane {
class SessionManager;
}

namespace corvane::shell {

class SessionCloser {
  public:
    virtual ~SessionCloser() = default;
    // Takes the session out of the registry and disconnects it; `done` runs
    // when that has finished, also when no such session is registered.
    virtual void close_session(std::uint64_t id, std::function<void()> done) = 0;
    // Takes every session out and disconnects them one after another;
    // `done` runs after the last. A failing disconnect does not stop the rest.
    virtual void close_all_sessions(std::function<void()> done) = 0;
};

// The clean-up face of the session registry.
std::shared_ptr<SessionCloser> closer_for(std::shared_ptr<SessionManager> manager);

}  // namespace corvane::shell
