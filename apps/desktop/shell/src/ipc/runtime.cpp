/*
 * Builds the process-wide asynchronous runtime on first use: `runtime()` creates one `io_context`
 * run by detached worker threads, one per reported hardware thread, and `blocking_pool()` creates
 * a separate thread pool for blocking work. Both objects are heap-allocated and never freed.
 */
#include "ipc/runtime.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace corvane::shell {

namespace {

struct Runtime {
    boost::asio::io_context io;
    // The work guard keeps `io.run()` from returning while no work is queued, so the workers stay
    // alive for the whole process.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        io.get_executor()};
    std::vector<std::thread> workers;

    explicit Runtime(unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            workers.emplace_back([this] { io.run(); });
            workers.back().detach();
        }
    }
};

// `hardware_concurrency()` returns 0 when the count is unknown; the floor of one keeps at least
// one worker.
unsigned worker_count() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned runtime_workers() {
    return worker_count();
}

boost::asio::io_context& runtime() {
    // Never destroyed: detached workers may still run while statics go away.
    static Runtime* rt = new Runtime(worker_count());
    return rt->io;
}

boost::asio::thread_pool& blocking_pool() {
    // The pool gets twice the worker count, with a floor of four: 1 core gives 4 threads and 8
    // cores give 16.
    static auto* pool = new boost::asio::thread_pool(std::max(4u, worker_count() * 2));
    return *pool;
}

}  // namespace corvane::shell
