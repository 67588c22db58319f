#pragma once

// The desktop window's events to its web process's extension
// (web-extension/), over a Unix socket of an abstract name, instead of as
// scripts. Only a peer of our own uid that sends the window's key first is
// taken; until one is (or once it is gone) the window sends scripts.
//
// Frames (platform/event_frames.h): data records, a piece of a call's
// stream, or a JSON array of messages. A batch goes out as frames in its
// order, so nothing it holds overtakes anything before it; one batch is
// written at a time. The other way, after its key, the extension sends the
// page's input frames (ipc/page_input.h) and its acknowledgements of data
// events; anything else drops it.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "ipc/event_hub.h"
#include "platform/event_frames.h"

namespace corvane::shell {

class EventSocket {
  public:
    // Listens on a fresh random name on the GLib main context `context`
    // (null: the default one), whose thread makes every other call and runs
    // every callback but `connected`; check `ok()`. A connection that has
    // not sent the key within `key_wait` is dropped.
    explicit EventSocket(std::chrono::milliseconds key_wait = std::chrono::seconds(5),
                         GMainContext* context = nullptr);
    ~EventSocket();
    EventSocket(const EventSocket&) = delete;
    EventSocket& operator=(const EventSocket&) = delete;

    bool ok() const;
    // The abstract name (without its leading NUL) and the key the extension
    // must send first.
    const std::string& name() const;
    const std::string& key() const;

    // An extension is connected and checked; from any thread.
    bool connected() const;
    // Sends `batch` in order; `done` runs on the context once all of it is
    // written, or with the messages not handed over (from the first frame
    // not written whole) when the connection failed meanwhile.
    using Done = std::function<void(std::vector<EventHub::Message> unsent)>;
    void send(EventHub::Batch batch, Done done);

    // Takes each input frame the extension sends; the bytes are lent for
    // the call.
    using Input = std::function<void(std::span<const std::uint8_t> frame)>;
    void on_input(Input input);
    // Takes each acknowledgement the extension sends: the page has processed
    // `bytes` more bytes of the data event `name` (lent for the call).
    using Ack = std::function<void(std::string_view name, std::uint32_t bytes)>;
    void on_ack(Ack ack);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::shell
