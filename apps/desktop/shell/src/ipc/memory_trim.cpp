#include "ipc/memory_trim.h"

#include <malloc.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ipc/runtime.h"

namespace corvane::shell {

// Everything runs on one strand: the timer is never touched by two threads.
struct MemoryTrim::State {
    State(const boost::asio::any_io_executor& executor, std::chrono::milliseconds q,
          std::function<void()> t)
        : strand(boost::asio::make_strand(executor)), timer(strand), quiet(q), trim(std::move(t)) {}

    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer timer;
    std::chrono::milliseconds quiet;
    std::function<void()> trim;
};

MemoryTrim::MemoryTrim(boost::asio::any_io_executor executor, std::chrono::milliseconds quiet,
                       std::function<void()> trim)
    : state_(std::make_shared<State>(executor, quiet, std::move(trim))) {}

MemoryTrim::~MemoryTrim() {
    boost::asio::post(state_->strand, [s = state_] { s->timer.cancel(); });
}

void MemoryTrim::request() {
    boost::asio::post(state_->strand, [s = state_] {
        // A later request moves the moment on: the wait it replaces ends
        // as cancelled.
        s->timer.expires_after(s->quiet);
        s->timer.async_wait([s](const boost::system::error_code& ec) {
            if (!ec) s->trim();
        });
    });
}

MemoryTrim& memory_trim() {
    static auto* trim =
        new MemoryTrim(runtime().get_executor(), std::chrono::seconds(1), [] { ::malloc_trim(0); });
    return *trim;
}

}  // namespace corvane::shell
