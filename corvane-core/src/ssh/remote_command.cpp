#include "ssh/remote_command.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "util/text_util.h"

namespace corvane {

namespace {

// One run: the channel's sink, and the one place that answers.
class Run : public ChannelSink {
  public:
    explicit Run(std::function<void(Result<RemoteRun>)> done) : done_(std::move(done)) {}

    // Keeps the connection open until the run is answered.
    void hold(ConnectedClient client) {
        std::lock_guard lock(mu_);
        client_ = std::move(client);
    }

    void finish(Result<RemoteRun> result) {
        if (answered_.exchange(true)) return;
        ConnectedClient client;
        {
            std::lock_guard lock(mu_);
            client = std::move(client_);
        }
        done_(std::move(result));
        // Released after the answer: the last handle ends the connection.
    }

    // The server refused the command: nothing will run.
    void refused() {
        RemoteRun run = collected();
        run.refused = true;
        finish(std::move(run));
    }

    bool has_room() override { return true; }
    void on_data(std::span<const std::uint8_t> bytes, bool /*extended*/) override {
        std::lock_guard lock(mu_);
        bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void on_exit_status(std::uint32_t status) override {
        std::lock_guard lock(mu_);
        exit_status_ = status;
    }
    void on_end() override { finish(collected()); }

  private:
    RemoteRun collected() {
        std::lock_guard lock(mu_);
        return RemoteRun{exit_status_, text::utf8_lossy(bytes_), false};
    }

    std::function<void(Result<RemoteRun>)> done_;
    std::atomic<bool> answered_{false};
    std::mutex mu_;
    ConnectedClient client_;
    std::string bytes_;
    std::optional<std::uint32_t> exit_status_;
};

void start_command(const std::shared_ptr<Run>& run, const std::shared_ptr<SshClient>& client,
                   std::string command) {
    client->open_channel(SessionChannel{}, run, {},
                         [run, command = std::move(command)](Result<ChannelRef> channel) mutable {
                             if (!channel) return run->finish(fail(channel.error()));
                             const ChannelRef ch = *channel;
                             ch.request(ExecRequest{std::move(command)},
                                        [run, ch](Result<Answer> answer) {
                                            if (!answer) return run->finish(fail(answer.error()));
                                            if (*answer == Answer::Accepted) return;
                                            run->refused();
                                            ch.close();
                                        });
                         });
}

}  // namespace

void run_command(const SessionManager& manager, ConnectTarget target, std::string command,
                 std::function<void(Result<RemoteRun>)> done) {
    auto run = std::make_shared<Run>(std::move(done));
    manager.connect_client(std::move(target), [run, command = std::move(command)](
                                                  Result<ConnectedClient> connected) mutable {
        if (!connected) return run->finish(fail(connected.error()));
        auto client = connected->client;
        run->hold(std::move(*connected));
        start_command(run, client, std::move(command));
    });
}

}  // namespace corvane
