#include "app/forward_manager.h"

#include <memory>
#include <vector>

namespace corvane::shell {

namespace {

struct StopChain : std::enable_shared_from_this<StopChain> {
    std::vector<RunningForward> taken;
    std::size_t next = 0;
    std::function<void()> done;

    void step() {
        while (next < taken.size() && !taken[next].stop) ++next;
        if (next == taken.size()) {
            if (done) done();
            return;
        }
        auto& f = taken[next++];
        f.stop([self = shared_from_this()] { self->step(); });
    }
};

}  // namespace

void ForwardManager::stop_all(std::function<void()> done) {
    auto chain = std::make_shared<StopChain>();
    chain->done = std::move(done);
    {
        std::lock_guard lock(running_mu);
        for (auto& [id, f] : running) chain->taken.push_back(std::move(f));
        running.clear();
    }
    chain->step();
}

}  // namespace corvane::shell
