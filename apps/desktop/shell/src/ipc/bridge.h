#pragma once

// The page <-> app message protocol, shared by both transports:
//   page -> app  {"id": n, "cmd": name, "args": {...}}, {"listen": name},
//                {"unlisten": name}, {"ack": name, "bytes": n}
//   app -> page  {"window": label}, {"id": n, "ok": value},
//                {"id": n, "err": text}, {"event": name, "payload": value},
//                and data events, framed by each transport (the page reads
//                their bytes and acknowledges them once processed)

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::shell {

class Dispatcher;
class EventHub;
class Plugins;

struct BridgeHost {
    EventHub& hub;
    const Dispatcher& dispatcher;
    Plugins& plugins;
    // Runs work on the thread that plays the main thread (the dispatcher
    // and the plugins run there).
    std::function<void(std::move_only_function<void()>)> on_main;
};

std::string window_message(std::string_view label);
// `json_text` is the answer as the Responder gives it: the result, or the
// error as a JSON string.
std::string answer_message(const nlohmann::json& id, bool ok, std::string_view json_text);

enum class PageMessage { Call, Listen, Unlisten, Ack, Invalid };

// Handles one message of the page of window `label`. A call is answered
// through `reply` with its whole answer message, exactly once, from any
// thread; listen, unlisten and acknowledgements take effect before this
// returns.
PageMessage handle_page_message(const BridgeHost& host, const std::string& label,
                                nlohmann::json message, std::function<void(std::string)> reply);

}  // namespace corvane::shell
