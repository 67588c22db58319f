/*
 * Forwards each client and channel operation to the shared SshConnection, mostly by posting a job
 * that runs on the connection's owner thread. When the connection has ended and refuses the post,
 * the caller's callback gets an error with the end reason at once. SshClient holds the connection,
 * and ChannelRef holds an SshClient plus a channel id, sending every channel operation through
 * post_or_fail. EndWatch pairs a weak connection pointer with a callback id, so dropping it
 * unregisters the callback without keeping the connection alive.
 */
#include "ssh/ssh_client.h"

#include <utility>

#include "ssh/ssh_connection.h"

namespace corvane {

// --- EndWatch ---

EndWatch::EndWatch(EndWatch&& o) noexcept
    : connection_(std::move(o.connection_)), id_(std::exchange(o.id_, 0)) {}

// Unregisters this watch's own callback before taking over the other's; the source is left with id
// 0, so its destructor does nothing.
EndWatch& EndWatch::operator=(EndWatch&& o) noexcept {
    if (this != &o) {
        reset();
        connection_ = std::move(o.connection_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

void EndWatch::reset() {
    // Id 0 marks an empty watch: default-built, moved-from, already reset, or returned by on_end
    // after the connection had ended.
    if (id_ == 0) return;
    // When the connection is already gone there is nothing left to unregister.
    if (auto c = connection_.lock()) c->remove_end_callback(id_);
    id_ = 0;
    connection_.reset();
}

// --- SshClient ---

SshClient::SshClient(std::shared_ptr<SshConnection> connection)
    : connection_(std::move(connection)) {}

SshClient::~SshClient() {
    // Only asks the connection to stop; the owner thread closes the channels and disconnects, so
    // destroying the client never blocks.
    connection_->request_stop();
}

bool SshClient::post(Job job) const {
    return connection_->post(std::move(job));
}

bool SshClient::ended() const {
    return connection_->ended();
}

std::string SshClient::end_reason() const {
    return connection_->end_reason();
}

std::optional<bool> SshClient::tcp_nodelay() const {
    return connection_->tcp_nodelay();
}

void SshClient::open_channel(ChannelKind kind, std::shared_ptr<ChannelSink> sink,
                             ChannelOptions options, std::function<void(Result<ChannelRef>)> done) {
    // Capturing self keeps this client, and so the connection, alive until the open is answered;
    // the ChannelRef passed to done shares it.
    auto self = shared_from_this();
    const bool posted = connection_->post([self, kind = std::move(kind), sink = std::move(sink),
                                           options, done](SshConnection& c) mutable {
        c.open_channel(std::move(kind), std::move(sink), options,
                       [self, done](Result<std::uint64_t> id) {
                           if (!id) return done(fail(id.error()));
                           done(ChannelRef(self, *id));
                       });
    });
    // A refused post means the connection has ended, so done runs at once on the caller's thread.
    if (!posted) done(fail(CoreError::ssh(connection_->end_reason())));
}

void SshClient::request_forward(std::string address, std::uint16_t port, ChannelOptions options,
                                ChannelAcceptor acceptor,
                                std::function<void(Result<ForwardAnswer>)> done) {
    const bool posted = connection_->post([address = std::move(address), port, options,
                                           acceptor = std::move(acceptor),
                                           done](SshConnection& c) mutable {
        c.request_forward(std::move(address), port, options, std::move(acceptor), std::move(done));
    });
    // Unlike open_channel, done may be empty here, and it is then skipped.
    if (!posted && done) done(fail(CoreError::ssh(connection_->end_reason())));
}

void SshClient::cancel_forward(std::string address, std::uint16_t port, AnswerDone done) {
    const bool posted =
        connection_->post([address = std::move(address), port, done](SshConnection& c) mutable {
            c.cancel_forward(std::move(address), port, std::move(done));
        });
    if (!posted && done) done(fail(CoreError::ssh(connection_->end_reason())));
}

TimerId SshClient::schedule_at(Clock::time_point deadline, std::function<void()> job) const {
    return connection_->schedule_at(deadline, std::move(job));
}

TimerId SshClient::schedule(std::chrono::milliseconds delay, std::function<void()> job) const {
    // The delay becomes an absolute steady-clock deadline when the call is made.
    return connection_->schedule_at(Clock::now() + delay, std::move(job));
}

bool SshClient::cancel_timer(TimerId id) const {
    return connection_->cancel_timer(id);
}

EndWatch SshClient::on_end(std::function<void(const std::string&)> callback) const {
    const std::uint64_t id = connection_->add_end_callback(std::move(callback));
    // Id 0 means the connection had already ended and the callback has already run, so an empty
    // watch is returned.
    if (id == 0) return {};
    return EndWatch(connection_, id);
}

void SshClient::disconnect(Done done, std::string description) {
    const bool posted =
        connection_->post([done, description = std::move(description)](SshConnection& c) {
            c.disconnect(done, description);
        });
    if (!posted && done) done(fail(CoreError::ssh(connection_->end_reason())));
}

// --- ChannelRef ---

template <class D>
void ChannelRef::post_or_fail(std::function<void(SshConnection&)> job, const D& done) const {
    // Done is copied into the job, not moved, so it can still be called here when the post is
    // refused.
    if (!client_->post(std::move(job)) && done) {
        done(fail(CoreError::ssh(client_->end_reason())));
    }
}

void ChannelRef::write(std::vector<std::uint8_t> bytes, Done done) const {
    post_or_fail([id = id_, bytes = std::move(bytes), done](
                     SshConnection& c) mutable { c.write(id, std::move(bytes), std::move(done)); },
                 done);
}

void ChannelRef::request(ChannelRequest request, AnswerDone done) const {
    post_or_fail(
        [id = id_, request = std::move(request), done](SshConnection& c) mutable {
            c.request(id, std::move(request), std::move(done));
        },
        done);
}

void ChannelRef::send_eof(Done done) const {
    post_or_fail([id = id_, done](SshConnection& c) mutable { c.send_eof(id, std::move(done)); },
                 done);
}

void ChannelRef::close(Done done) const {
    post_or_fail(
        [id = id_, done](SshConnection& c) mutable { c.close_channel(id, std::move(done)); }, done);
}

// An empty job is enough: posting it wakes the owner loop for another pass.
void ChannelRef::resume() const {
    (void)client_->post([](SshConnection&) {});
}

std::function<void()> ChannelRef::waker() const {
    // Holds only a weak pointer, so the waker does not keep the connection open; once the
    // connection is gone, calling it does nothing.
    return [weak = std::weak_ptr<SshConnection>(client_->connection())] {
        if (auto c = weak.lock()) (void)c->post([](SshConnection&) {});
    };
}

}  // namespace corvane
