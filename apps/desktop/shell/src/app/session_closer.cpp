#include "app/session_closer.h"

#include "ssh/session_manager.h"

namespace corvane::shell {

namespace {

class RegistryCloser : public SessionCloser {
  public:
    explicit RegistryCloser(std::shared_ptr<SessionManager> m) : manager_(std::move(m)) {}
    void close_session(std::uint64_t id, std::function<void()> done) override {
        // The outcome of one close does not matter to the clean-up.
        manager_->close_session(id, [done = std::move(done)](Result<void>) { done(); });
    }
    void close_all_sessions(std::function<void()> done) override {
        manager_->close_all_sessions(std::move(done));
    }

  private:
    std::shared_ptr<SessionManager> manager_;
};

}  // namespace

std::shared_ptr<SessionCloser> closer_for(std::shared_ptr<SessionManager> manager) {
    return std::make_shared<RegistryCloser>(std::move(manager));
}

}  // namespace corvane::shell
