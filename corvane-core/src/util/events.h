#pragma once

// Emission of named events with a JSON payload to every window's page (and
// every native listener). The application's transports implement it; the
// core only emits.

#include <string>
#include <string_view>

namespace corvane {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Emits `payload_json` (JSON text) under `name` to every listener.
    // False when the event could not be emitted.
    virtual bool emit(std::string_view name, std::string payload_json) = 0;
};

}  // namespace corvane
