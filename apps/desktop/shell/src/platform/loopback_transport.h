#pragma once

// The loopback browser transport: HTTP on 127.0.0.1 serves the embedded
// page, and each WebSocket at /__bridge?token=TOKEN is one window carrying
// the page protocol; a file read's bytes are fetched by a POST to
// /__read/NAME?token=TOKEN, once (ipc/read_outlets.h). Requests with a
// foreign Host, and bridge or read connections with a missing or wrong
// token or a foreign Origin, are refused before any command runs or any
// byte goes out. No CORS headers are ever sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "ipc/bridge.h"
#include "util/core_error.h"

namespace corvane::shell {

class LoopbackServer {
  public:
    // `on_window_closed` runs (on a thread of `io`) when a page's socket
    // has closed and its window left the hub.
    LoopbackServer(boost::asio::io_context& io, BridgeHost host, std::string token,
                   std::function<void(std::string label)> on_window_closed);
    ~LoopbackServer();

    // Binds 127.0.0.1:port (0: any free port) and starts accepting.
    Result<void> listen(std::uint16_t port);
    std::uint16_t port() const;
    void stop();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// A fresh random token for one run (32 hex digits).
std::string new_bridge_token();

}  // namespace corvane::shell
