#pragma once

// The shared asynchronous runtime: one io_context served by one worker per
// core, and a separate pool for blocking file work. Nothing that waits on
// the network or on the user may block one of its workers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace corvane::shell {

// Created on first use (thread-safe); lives until the process exits.
boost::asio::io_context& runtime();
boost::asio::thread_pool& blocking_pool();
unsigned runtime_workers();

}  // namespace corvane::shell
