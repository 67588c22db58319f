#include "forward/forward_manager.h"

#include <utility>

#include "forward/local_forward.h"
#include "forward/remote_forward.h"
#include "json/event_payload.h"
#include "ssh/session_manager.h"
#include "ssh/ssh_connection.h"
#include "util/page_events.h"

namespace corvane {

namespace {

constexpr auto kStatusFields = json::table<ForwardStatus>(
    "ForwardStatus", json::field<&ForwardStatus::rule_id>("ruleId", json::as_text),
    json::field<&ForwardStatus::bound_port>("boundPort", json::as_port));

}  // namespace

OrderedJson to_json(const ForwardStatus& status) {
    return json::to_value(kStatusFields, status);
}

std::string forward_status_json(const std::vector<ForwardStatus>& list) {
    return json::payload(kStatusFields, list).text;
}

ForwardConnector connect_through(std::shared_ptr<const SessionManager> sessions) {
    return [sessions = std::move(sessions)](ConnectTarget target,
                                            std::function<void(Result<ConnectedClient>)> done) {
        sessions->connect_client(std::move(target), std::move(done));
    };
}

void stop_forward(RunningForward forward, std::function<void()> done) {
    forward.end_watch.reset();
    // The handles go once the disconnect is handed over: until then the
    // connection must not start a stop of its own, whose goodbye would
    // come first.
    std::function<void()> finish = [client = forward.connection, jump = std::move(forward.jump),
                                    done = std::move(done)]() mutable {
        client.reset();
        jump.reset();
        if (done) done();
    };
    auto client = std::move(forward.connection);
    if (!client) return finish();
    const bool posted = client->post([listener = forward.listener, finish](SshConnection& c) {
        if (auto l = listener.lock()) close_local_listener(*l);
        // Posted behind the closes that the listener's connections have
        // just queued.
        const bool queued = c.post([finish](SshConnection& owner) {
            owner.disconnect([finish](Result<void>) { finish(); }, "forward stopped");
        });
        if (!queued) finish();
    });
    if (!posted) finish();  // the connection had already ended
}

ForwardManager::ForwardManager(std::shared_ptr<EventSink> events, ForwardConnector connect)
    : events_(std::move(events)), connect_(std::move(connect)) {}

ForwardManager::~ForwardManager() = default;

// --- the table ---

std::optional<std::uint64_t> ForwardManager::reserve(const std::string& id) {
    std::lock_guard lock(mu_);
    if (table_.contains(id)) return std::nullopt;
    const std::uint64_t serial = ++next_serial_;
    table_.emplace(id, Slot{serial, std::nullopt});
    return serial;
}

void ForwardManager::release(const std::string& id, std::uint64_t serial) {
    std::lock_guard lock(mu_);
    const auto it = table_.find(id);
    if (it != table_.end() && it->second.serial == serial && !it->second.running) table_.erase(it);
}

bool ForwardManager::install(const std::string& id, std::uint64_t serial, RunningForward& forward) {
    std::lock_guard lock(mu_);
    const auto it = table_.find(id);
    if (it == table_.end() || it->second.serial != serial || it->second.running) return false;
    it->second.running = std::move(forward);
    return true;
}

std::optional<RunningForward> ForwardManager::take(const std::string& id,
                                                   std::optional<std::uint64_t> serial) {
    std::lock_guard lock(mu_);
    const auto it = table_.find(id);
    if (it == table_.end() || !it->second.running) return std::nullopt;
    if (serial && it->second.serial != *serial) return std::nullopt;
    std::optional<RunningForward> out = std::move(it->second.running);
    table_.erase(it);
    return out;
}

bool ForwardManager::is_running(const std::string& id) const {
    std::lock_guard lock(mu_);
    const auto it = table_.find(id);
    return it != table_.end() && it->second.running.has_value();
}

std::vector<ForwardStatus> ForwardManager::list_status() const {
    std::vector<ForwardStatus> out;
    std::lock_guard lock(mu_);
    for (const auto& [id, slot] : table_) {
        if (slot.running) out.push_back({id, slot.running->bound_port});
    }
    return out;
}

void ForwardManager::emit_forward_status() const {
    if (events_)
        (void)events_->emit(page_events::kForwardStatus, forward_status_json(list_status()));
}

// --- stopping ---

void ForwardManager::stop(const std::string& id, std::function<void(Result<void>)> done) {
    auto forward = take(id, std::nullopt);
    if (!forward) return done(fail(CoreError::forward_not_running(id)));
    stop_forward(std::move(*forward), [done = std::move(done)] { done({}); });
}

namespace {

// Stops the rules one after another, each once the previous one's
// disconnect was handed over.
struct StopChain : std::enable_shared_from_this<StopChain> {
    std::vector<RunningForward> taken;
    std::size_t next = 0;
    std::function<void()> done;

    void step() {
        if (next == taken.size()) {
            taken.clear();
            if (done) done();
            return;
        }
        auto& f = taken[next++];
        stop_forward(std::move(f), [self = shared_from_this()] { self->step(); });
    }
};

}  // namespace

void ForwardManager::stop_all(std::function<void()> done) {
    auto chain = std::make_shared<StopChain>();
    chain->done = std::move(done);
    std::map<std::string, Slot> table;
    {
        std::lock_guard lock(mu_);
        table.swap(table_);
    }
    // Reservations go too: a start still under way finds its place gone
    // and releases what it opened.
    for (auto& [id, slot] : table) {
        if (slot.running) chain->taken.push_back(std::move(*slot.running));
    }
    table.clear();
    chain->step();
}

void ForwardManager::lost(const std::string& id, std::uint64_t serial) {
    auto forward = take(id, serial);
    if (!forward) return;  // stopped meanwhile, or a later start's entry
    stop_forward(std::move(*forward), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->emit_forward_status();
    });
}

// --- starting ---

void ForwardManager::start(const ForwardRule& rule, ConnectTarget host,
                           std::function<void(Result<ForwardStatus>)> done) {
    if (!rule.enabled) return done(fail(CoreError::forward("rule is disabled: " + rule.id)));
    // The id is taken for the whole start, so a second start of the rule
    // cannot run alongside and orphan this one.
    const auto serial = reserve(rule.id);
    if (!serial) return done(fail(CoreError::forward("already running: " + rule.id)));
    connect_(std::move(host), [self = shared_from_this(), rule, serial = *serial,
                               done = std::move(done)](Result<ConnectedClient> connected) {
        if (!connected) {
            self->release(rule.id, serial);
            return done(fail(connected.error()));
        }
        if (rule.kind == ForwardKind::Local) {
            self->finish_local_start(rule, serial, std::move(*connected), done);
        } else {
            self->request_remote(rule, serial, std::move(*connected), done);
        }
    });
}

std::function<void()> ForwardManager::loss_reporter(const std::string& id, std::uint64_t serial) {
    return [weak = weak_from_this(), id, serial] {
        if (auto self = weak.lock()) self->lost(id, serial);
    };
}

// On the new connection's owner thread, before it serves anything.
void ForwardManager::finish_local_start(const ForwardRule& rule, std::uint64_t serial,
                                        ConnectedClient connected,
                                        const std::function<void(Result<ForwardStatus>)>& done) {
    auto bound = bind_listener(rule.bind_host, rule.bind_port);
    if (!bound) {
        release(rule.id, serial);
        connected.client.reset();  // the connection closes before the failure is told
        connected.jump.reset();
        return done(fail(bound.error()));
    }
    const std::uint16_t port = bound->port;
    const auto lost = loss_reporter(rule.id, serial);

    RunningForward forward;
    forward.kind = ForwardKind::Local;
    forward.bound_port = port;
    forward.connection = std::move(connected.client);
    forward.jump = std::move(connected.jump);
    forward.end_watch = forward.connection->on_end([lost](const std::string&) { lost(); });
    auto listener = start_local_listener(*forward.connection->connection(), std::move(*bound),
                                         LocalTarget{rule.target_host, rule.target_port}, lost);
    forward.listener = listener;
    if (!install(rule.id, serial, forward)) {
        // Everything was stopped meanwhile (exit): nothing may stay open.
        close_local_listener(*listener);
        { RunningForward gone = std::move(forward); }
        return done(fail(CoreError::forward("stopped while starting: " + rule.id)));
    }
    done(ForwardStatus{rule.id, port});
}

// On the new connection's owner thread, before it serves anything: asks
// the server to listen. The acceptor comes with the request, so a channel
// the server opens once it has granted it is carried even before the rule
// is registered.
void ForwardManager::request_remote(const ForwardRule& rule, std::uint64_t serial,
                                    ConnectedClient connected,
                                    const std::function<void(Result<ForwardStatus>)>& done) {
    auto client = std::move(connected.client);
    auto acceptor =
        remote_acceptor(client->connection(), RemoteTarget{rule.target_host, rule.target_port});
    // The answer holds the connection open until it comes; a connection
    // that ends first answers with its end.
    auto answered = [self = shared_from_this(), rule, serial, client,
                     jump = std::move(connected.jump), done](Result<ForwardAnswer> answer) mutable {
        self->finish_remote_start(rule, serial, std::move(client), std::move(jump),
                                  std::move(answer), done);
    };
    client->request_forward(rule.bind_host, rule.bind_port, ChannelOptions{kForwardWindow},
                            std::move(acceptor), std::move(answered));
}

// On the connection's owner thread, with the server's answer.
void ForwardManager::finish_remote_start(const ForwardRule& rule, std::uint64_t serial,
                                         std::shared_ptr<SshClient> client,
                                         std::shared_ptr<SshClient> jump,
                                         Result<ForwardAnswer> answer,
                                         const std::function<void(Result<ForwardStatus>)>& done) {
    std::optional<CoreError> failure;
    if (!answer) {
        failure = answer.error();
    } else if (answer->answer != Answer::Accepted) {
        failure = CoreError::ssh(kForwardRefusedText);
    } else if (client->ended()) {
        // Granted, and gone before the rule could be registered.
        failure = CoreError::ssh(client->end_reason());
    }
    if (failure) {
        release(rule.id, serial);
        client.reset();
        jump.reset();
        return done(fail(*failure));
    }
    const std::uint16_t port = answer->bound_port;
    const auto lost = loss_reporter(rule.id, serial);

    RunningForward forward;
    forward.kind = ForwardKind::Remote;
    forward.bound_port = port;
    forward.connection = std::move(client);
    forward.jump = std::move(jump);
    // Runs later on this thread: the connection has not ended yet.
    forward.end_watch = forward.connection->on_end([lost](const std::string&) { lost(); });
    if (!install(rule.id, serial, forward)) {
        { RunningForward gone = std::move(forward); }
        return done(fail(CoreError::forward("stopped while starting: " + rule.id)));
    }
    done(ForwardStatus{rule.id, port});
}

}  // namespace corvane
