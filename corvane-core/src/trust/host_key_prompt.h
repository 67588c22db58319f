#pragma once

// Carries a host-key question from a connection's thread to the page and
// the answer back: the callback registers an answer slot under a fresh
// request id, emits "host-key-prompt", and hands the check the receiving
// end of a single-use channel; `resolve_host_key` answers it.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/event_payload.h"
#include "keys/host_key.h"
#include "util/core_error.h"
#include "util/events.h"
#include "util/oneshot.h"

namespace corvane {

inline constexpr std::string_view kUnknownHostKeyRequest = "unknown or expired host key request";

// The pending answers: request id -> sending end. The lock is held for one
// insertion or one removal only.
class HostKeySenders {
  public:
    void insert(std::string request_id, OneshotSender<bool> sender);
    std::optional<OneshotSender<bool>> take(std::string_view request_id);
    std::size_t pending() const;

  private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, OneshotSender<bool>> senders_;
};

// The payload: requestId, host, port, keyType, fingerprintSha256, changed.
// `replaced` when a text was not UTF-8.
json::Payload host_key_prompt_payload(std::string_view request_id, const HostKeyQuery& query);

// The application's prompt callback. When the event cannot be emitted the
// slot is removed at once, so the check sees a closed channel and rejects.
HostKeyPromptCallback make_host_key_prompt(std::shared_ptr<EventSink> events,
                                           std::shared_ptr<HostKeySenders> senders);

// Sends the page's answer. Fails with "unknown or expired host key request"
// for an id that is not pending; an answer whose check is gone is dropped.
Result<void> resolve_host_key(HostKeySenders& senders, std::string_view request_id, bool accept);

}  // namespace corvane
