#pragma once

// What the desktop window's page is sent: its window's queue of the event hub
// (ipc/event_hub.h). A thread of its own, with a GLib main context of its
// own, drains the queue and writes it to the web process's extension
// (platform/event_socket.h), and takes what the extension sends back (the
// page's input and acknowledgements). While no
// extension is connected a batch goes as a script, which only the GTK main
// thread can evaluate; it is built here and evaluated there, one at a time,
// so nothing overtakes what went before it on either carrier.
//
// On the GTK main thread each wake-up prepared and checked every source of
// the window (X, WebKit's) around the socket's write, which cost about as
// much again as the write itself: a flood of terminal output now takes
// nothing of that thread while the extension carries it.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ipc/event_hub.h"
#include "platform/event_socket.h"

namespace corvane::shell {

class WindowEvents {
  public:
    // Evaluates `script` in the window's page on the GTK main thread, then
    // calls `done` (from any thread); drops both once the window is gone.
    using Evaluate = std::function<void(std::string script, std::function<void()> done)>;
    struct Options {
        std::string label;
        Evaluate evaluate;
        // Listens for the extension, whose frames go to these on this
        // thread; without it every batch goes as a script.
        bool socket = true;
        EventSocket::Input input;
        EventSocket::Ack ack;
    };
    // The window `options.label` of `hub` must be open before it wakes this
    // and closed before this goes, with no evaluation pending.
    WindowEvents(EventHub& hub, Options options);
    ~WindowEvents();
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    // The extension's socket (its name and key), null when none listens.
    const EventSocket* socket() const;
    // The window's waker for the hub: drains its queue soon; any thread.
    void wake();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace corvane::shell
