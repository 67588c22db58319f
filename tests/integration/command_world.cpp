#include "command_world.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/commands_forward.h"
#include "commands/commands_sftp.h"
#include "commands/commands_ssh.h"
#include "records/host_vault.h"

namespace corvane::testing {

// --- CommandAnswer, AnswerBox ---

std::string CommandAnswer::error() const {
    const auto v = nlohmann::json::parse(json);
    return v.is_string() ? v.get<std::string>() : json;
}

std::uint64_t CommandAnswer::id() const {
    EXPECT_TRUE(ok) << json;
    const auto v = nlohmann::json::parse(json);
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

shell::Responder AnswerBox::responder() {
    return shell::Responder([shared = shared_](bool ok, std::string text) {
        std::lock_guard lock(shared->mu);
        shared->answers.push_back({ok, std::move(text)});
        shared->cv.notify_all();
    });
}

bool AnswerBox::wait(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(shared_->mu);
    return shared_->cv.wait_for(lock, limit, [&] { return shared_->answers.size() >= n; });
}

std::vector<CommandAnswer> AnswerBox::answers() const {
    std::lock_guard lock(shared_->mu);
    return shared_->answers;
}

// --- CommandWorld ---

CommandWorld::CommandWorld(ClientSettings settings) : state(std::make_shared<shell::AppState>()) {
    state->data_dir = data.path();
    state->vault = HostVault{data.path()};
    state->key_store = KeyStore{data.path()};
    state->forward_store = ForwardStore{data.path()};
    state->session_manager =
        std::make_shared<SessionManager>(data.path(), desk.callback(), settings);
    state->forward_manager =
        std::make_shared<ForwardManager>(state->events, connect_through(state->session_manager));
    dispatcher.manage(state);
    shell::register_ssh_commands(dispatcher);
    shell::register_forward_commands(dispatcher);
    shell::register_sftp_commands(dispatcher);
}

CommandWorld::~CommandWorld() {
    std::promise<void> stopped;
    state->forward_manager->stop_all([&] { stopped.set_value(); });
    stopped.get_future().wait_for(30s);
    std::promise<void> closed;
    state->session_manager->close_all_sessions([&] { closed.set_value(); });
    closed.get_future().wait_for(30s);
}

void CommandWorld::dispatch(const std::string& command, nlohmann::json args, AnswerBox& box) {
    const bool known = dispatcher.dispatch_command(
        shell::Invocation{command, shell::Payload(std::move(args)), box.responder(), {}});
    EXPECT_TRUE(known) << command;
}

CommandAnswer CommandWorld::call(const std::string& command, nlohmann::json args,
                                 std::chrono::milliseconds limit) {
    AnswerBox box;
    dispatch(command, std::move(args), box);
    if (!box.wait(1, limit)) {
        ADD_FAILURE() << command << " was not answered in time";
        return {false, "\"no answer\""};
    }
    return box.answers().front();
}

void CommandWorld::save_host(const HostEntry& host) {
    auto saved = HostVault{data.path()}.upsert(host);
    if (!saved)
        throw std::runtime_error("saving host " + host.id + ": " + saved.error().to_string());
}

void CommandWorld::save_rule(const ForwardRule& rule) {
    auto saved = state->forward_store.upsert(rule);
    if (!saved)
        throw std::runtime_error("saving rule " + rule.id + ": " + saved.error().to_string());
}

HostEntry host_on(const Sshd& sshd, std::string id, AuthRef auth,
                  std::optional<std::string> password) {
    return host_at(sshd.port(), sshd.user(), std::move(id), std::move(auth), std::move(password));
}

HostEntry host_at(std::uint16_t port, std::string user, std::string id, AuthRef auth,
                  std::optional<std::string> password) {
    HostEntry h;
    h.id = std::move(id);
    h.name = h.id;
    h.host = "127.0.0.1";
    h.port = port;
    h.username = std::move(user);
    h.auth = std::move(auth);
    h.password = std::move(password);
    return h;
}

nlohmann::json connect_args(const Sshd& sshd, std::string password, std::string window) {
    return {{"windowLabel", std::move(window)},
            {"request",
             {{"host", "127.0.0.1"},
              {"port", sshd.port()},
              {"username", sshd.user()},
              {"password", std::move(password)}}}};
}

std::uint64_t terminal(CommandWorld& world, const Sshd& sshd, std::uint16_t port) {
    auto args = connect_args(sshd, sshd.password());
    if (port != 0) args["request"]["port"] = port;
    return world.call("ssh_connect", args).id();
}

nlohmann::json session_path(std::uint64_t id, const std::string& path) {
    return {{"sessionId", id}, {"path", path}};
}

nlohmann::json bytes_of(std::string_view text) {
    return nlohmann::json(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// --- PageListener ---

PageListener::PageListener(std::shared_ptr<shell::EventHub> hub, std::string label,
                           std::chrono::microseconds pause)
    : hub_(std::move(hub)), label_(std::move(label)), pause_(pause) {
    // The hub may run a waker it took before the window closed, after this
    // listener is gone: the waker holds only the doorbell.
    hub_->open_window_as(label_, [door = door_] { door->ring(); });
    thread_ = std::thread([this] { run(); });
}

void PageListener::Doorbell::ring() {
    std::lock_guard lock(mu);
    rung = true;
    cv.notify_all();
}

void PageListener::Doorbell::stop() {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
}

bool PageListener::Doorbell::wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return rung || stopped; });
    rung = false;
    return !stopped;
}

bool PageListener::Doorbell::is_stopped() const {
    std::lock_guard lock(mu);
    return stopped;
}

PageListener::~PageListener() {
    door_->stop();
    thread_.join();
    hub_->close_window(label_);
}

void PageListener::listen(const std::string& name) {
    hub_->listen(label_, name);
}

void PageListener::listen_session(std::uint64_t id) {
    listen("ssh-data:" + std::to_string(id));
    listen("ssh-event:" + std::to_string(id));
}

void PageListener::run() {
    for (;;) {
        auto batch = hub_->next_batch(label_);
        if (batch.empty()) {
            if (!door_->wait()) return;
            continue;
        }
        std::map<std::string, std::size_t> taken;
        for (const auto& m : batch.messages) {
            take(*m);
            if (m->is_data()) taken[m->data_name] += m->data.size();
        }
        if (after_batch) after_batch();
        if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        acknowledge(taken);
        if (door_->is_stopped()) return;
    }
}

void PageListener::acknowledge(std::map<std::string, std::size_t>& taken) {
    {
        std::lock_guard lock(mu_);
        if (!acknowledging_) {
            for (const auto& [name, n] : taken) held_acks_[name] += n;
            return;
        }
    }
    for (const auto& [name, n] : taken) hub_->acknowledge(label_, name, n);
}

void PageListener::set_acknowledging(bool on) {
    std::map<std::string, std::size_t> held;
    {
        std::lock_guard lock(mu_);
        acknowledging_ = on;
        if (on) held.swap(held_acks_);
    }
    for (const auto& [name, n] : held) hub_->acknowledge(label_, name, n);
}

void PageListener::take(const shell::OutgoingMessage& message) {
    if (message.is_data()) {
        constexpr std::string_view prefix = "ssh-data:";
        EXPECT_TRUE(message.data_name.starts_with(prefix)) << message.data_name;
        const std::uint64_t id = std::stoull(message.data_name.substr(prefix.size()));
        if (on_data) on_data(message.data);
        std::lock_guard lock(mu_);
        // A streaming listener keeps nothing per message: a flood would
        // otherwise grow the listener, not the path under test.
        if (!on_data) {
            names_.push_back(message.data_name);
            data_[id].append(message.data.begin(), message.data.end());
        }
        ++data_messages_[id];
        data_bytes_[id] += message.data.size();
        cv_.notify_all();
        return;
    }
    const auto j = nlohmann::json::parse(message.json);
    const std::string name = j.at("event");
    std::lock_guard lock(mu_);
    names_.push_back(name);
    if (name.starts_with("ssh-event:")) {
        events_[std::stoull(name.substr(10))].push_back(j.at("payload").get<std::string>());
    } else if (name.starts_with("sftp-progress:")) {
        // The payload as written (its members' order is part of it).
        constexpr std::string_view key = R"("payload":)";
        const auto at = message.json.find(key) + key.size();
        const auto id = std::stoull(name.substr(14));
        progress_[id].push_back(message.json.substr(at, message.json.size() - at - 1));
        if (j.at("payload").at("done").get<bool>()) ++transfers_ended_[id];
    } else if (name == "forward-status") {
        forward_statuses_.push_back(j.at("payload"));
    } else {
        ADD_FAILURE() << "unexpected message " << message.json;
    }
    cv_.notify_all();
}

std::string PageListener::data(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = data_.find(id);
    return it == data_.end() ? std::string() : it->second;
}

std::vector<std::string> PageListener::events(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = events_.find(id);
    return it == events_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> PageListener::progress(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = progress_.find(id);
    return it == progress_.end() ? std::vector<std::string>{} : it->second;
}

std::size_t PageListener::progress_count(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = progress_.find(id);
    return it == progress_.end() ? 0 : it->second.size();
}

std::size_t PageListener::transfers_ended(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = transfers_ended_.find(id);
    return it == transfers_ended_.end() ? 0 : it->second;
}

std::vector<nlohmann::json> PageListener::forward_statuses() const {
    std::lock_guard lock(mu_);
    return forward_statuses_;
}

std::vector<std::string> PageListener::names() const {
    std::lock_guard lock(mu_);
    return names_;
}

std::size_t PageListener::data_bytes(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = data_bytes_.find(id);
    return it == data_bytes_.end() ? 0 : it->second;
}

std::size_t PageListener::data_messages(std::uint64_t id) const {
    std::lock_guard lock(mu_);
    auto it = data_messages_.find(id);
    return it == data_messages_.end() ? 0 : it->second;
}

bool PageListener::wait_for(const std::function<bool()>& condition,
                            std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 20ms);
    }
    return true;
}

bool PageListener::wait_for_data(std::uint64_t id, std::string_view needle,
                                 std::chrono::milliseconds limit) const {
    return wait_for([&] { return data(id).find(needle) != std::string::npos; }, limit);
}

bool PageListener::wait_for_closed(std::uint64_t id, std::size_t count,
                                   std::chrono::milliseconds limit) const {
    return wait_for(
        [&] {
            const auto e = events(id);
            return static_cast<std::size_t>(std::count(e.begin(), e.end(), "closed")) >= count &&
                   !e.empty() && e.back() == "closed";
        },
        limit);
}

}  // namespace corvane::testing
