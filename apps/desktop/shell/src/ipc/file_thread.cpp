#include "ipc/file_thread.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "ipc/runtime.h"

namespace corvane::shell {

namespace {

using FileStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

FileStrand& file_strand() {
    // Never destroyed, like the pool it runs on.
    static auto* strand = new FileStrand(boost::asio::make_strand(blocking_pool()));
    return *strand;
}

FileStrand& record_strand() {
    static auto* strand = new FileStrand(boost::asio::make_strand(blocking_pool()));
    return *strand;
}

}  // namespace

void post_file_work(std::move_only_function<void()> job) {
    boost::asio::post(file_strand(), std::move(job));
}

bool on_file_thread() {
    return file_strand().running_in_this_thread();
}

void post_record_work(std::move_only_function<void()> job) {
    boost::asio::post(record_strand(), std::move(job));
}

bool on_record_thread() {
    return record_strand().running_in_this_thread();
}

}  // namespace corvane::shell
