#pragma once

// The one HTTP client of the account-server requests: a curl multi handle
// driven by a thread of its own, so that no runtime worker ever waits on the
// network. Connections are kept between requests and reused.
//
// TLS is always verified against the system's CA store, at version 1.2 or
// later; redirects are never followed (a 3xx reply is handed back as it is).

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/core_error.h"

namespace corvane::shell {

struct HttpRequest {
    std::string method;  // "GET", "POST", "PUT" or "DELETE"
    std::string url;
    std::vector<std::string> headers;  // "Name: value"; wiped when sent
    std::optional<std::string> body;   // wiped when sent
};

struct HttpReply {
    long status = 0;
    std::string body;
};

struct HttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::chrono::milliseconds total{60'000};  // connect, send and reply read
};

// Reply bodies beyond this size fail the request, with this text.
inline constexpr std::size_t kMaxReplyBytes = 64u << 20;
inline constexpr std::string_view kReplyTooLargeText = "reply larger than 64 MiB";

// A reply (of any status), or the client's description of the failure
// (a text error: callers put their own words before it).
using HttpResult = Result<HttpReply>;
// Runs on the client's thread: it must hand the work on and return.
using HttpDone = std::function<void(HttpResult)>;

class HttpClient {
  public:
    HttpClient();
    // Requests still in flight are dropped without their `done`.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Applies to requests sent afterwards.
    void set_limits(HttpLimits limits);
    HttpLimits limits() const;

    // Starts the request; `done` runs exactly once when it ends (unless the
    // client goes away first). The thread starts with the first request.
    void send(HttpRequest request, HttpDone done);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::shell
