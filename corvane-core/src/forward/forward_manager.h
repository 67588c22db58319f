#pragma once

// The process's table of running forward rules. A running rule owns an SSH
// connection of its own (never a terminal session's) and, for a local rule,
// a listener on that connection's owner thread; for a remote rule, the
// server's listener, granted on that connection. The manager starts rules,
// stops one or all of them, lists them as `ForwardStatus` records and emits
// that list as the "forward-status" event.
//
// The table's lock is held only for single map operations, never while a
// connection is made, a disconnect is sent or an event is emitted.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/records.h"
#include "ssh/connect_client.h"
#include "ssh/connect_target.h"
#include "ssh/ssh_client.h"
#include "util/core_error.h"
#include "util/events.h"

namespace corvane {

class SessionManager;
class LocalListener;

struct ForwardStatus {
    std::string rule_id;
    std::uint16_t bound_port = 0;
    bool operator==(const ForwardStatus&) const = default;
};

// {"ruleId", "boundPort"}, in this order.
OrderedJson to_json(const ForwardStatus& status);
// The event's payload and the status reply: a JSON array of the records.
std::string forward_status_json(const std::vector<ForwardStatus>& list);

// Makes a forward connection; `done` runs on the new connection's owner
// thread (the one connect procedure, jump route included).
using ForwardConnector =
    std::function<void(ConnectTarget, std::function<void(Result<ConnectedClient>)>)>;
// Connects through the session manager's procedure, settings and host-key
// check; no session is registered.
ForwardConnector connect_through(std::shared_ptr<const SessionManager> sessions);

// One running rule; moved out of the table to be stopped.
struct RunningForward {
    ForwardKind kind = ForwardKind::Local;
    std::uint16_t bound_port = 0;
    // The rule's own connection; releasing it ends the connection.
    std::shared_ptr<SshClient> connection;
    // The connection to the rule host's jump host, held so it stays open.
    std::shared_ptr<SshClient> jump;
    // A local rule's listener, which its connection holds.
    std::weak_ptr<LocalListener> listener;
    // Tells the manager when the connection ends on its own.
    EndWatch end_watch;
};

// Stops one rule: closes a local rule's listener, then the connections it
// carried, then disconnects its connection (reason 11, "forward stopped"),
// which ends a remote rule's listener on the server and its channels;
// releases the jump connection without a message of its own. `done` runs
// once the disconnect was handed over (or the connection had already
// ended). Never fails.
void stop_forward(RunningForward forward, std::function<void()> done);

class ForwardManager : public std::enable_shared_from_this<ForwardManager> {
  public:
    ForwardManager(std::shared_ptr<EventSink> events, ForwardConnector connect);
    ~ForwardManager();
    ForwardManager(const ForwardManager&) = delete;
    ForwardManager& operator=(const ForwardManager&) = delete;

    // Starts `rule` on a connection to `host` (its resolved saved host).
    // `done` gets the rule's status once it runs, or the failure; it runs on
    // the forward connection's owner thread, or at once on the caller's.
    // Emits nothing.
    void start(const ForwardRule& rule, ConnectTarget host,
               std::function<void(Result<ForwardStatus>)> done);

    bool is_running(const std::string& id) const;
    // Takes the rule out of the table and stops it; "forward not running: "
    // and the id when it does not run.
    void stop(const std::string& id, std::function<void(Result<void>)> done);
    // Takes every rule out (and forgets every start still under way: it will
    // release what it opened) and stops them one after another; emits
    // nothing.
    void stop_all(std::function<void()> done);
    std::vector<ForwardStatus> list_status() const;
    // "forward-status" with the current list; a failed emission is ignored.
    void emit_forward_status() const;

  private:
    // A rule id's place in the table: reserved while its start runs, then
    // running. The serial tells one start's entry from a later one's.
    struct Slot {
        std::uint64_t serial = 0;
        std::optional<RunningForward> running;
    };

    std::optional<std::uint64_t> reserve(const std::string& id);
    void release(const std::string& id, std::uint64_t serial);
    bool install(const std::string& id, std::uint64_t serial, RunningForward& forward);
    std::optional<RunningForward> take(const std::string& id, std::optional<std::uint64_t> serial);

    void finish_local_start(const ForwardRule& rule, std::uint64_t serial,
                            ConnectedClient connected,
                            const std::function<void(Result<ForwardStatus>)>& done);
    void request_remote(const ForwardRule& rule, std::uint64_t serial, ConnectedClient connected,
                        const std::function<void(Result<ForwardStatus>)>& done);
    void finish_remote_start(const ForwardRule& rule, std::uint64_t serial,
                             std::shared_ptr<SshClient> client, std::shared_ptr<SshClient> jump,
                             Result<ForwardAnswer> answer,
                             const std::function<void(Result<ForwardStatus>)>& done);
    // A running rule whose connection or listener ended on its own.
    void lost(const std::string& id, std::uint64_t serial);
    std::function<void()> loss_reporter(const std::string& id, std::uint64_t serial);

    std::shared_ptr<EventSink> events_;
    ForwardConnector connect_;
    mutable std::mutex mu_;  // held for single map operations only
    std::map<std::string, Slot> table_;
    std::uint64_t next_serial_ = 0;
};

}  // namespace corvane
