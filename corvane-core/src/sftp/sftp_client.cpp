/*
 * Runs an SFTP session over one SSH channel. start opens the channel with a ReplySink, begin sends
 * INIT, and read_version and read_limits_reply finish setup before the ready client is handed to
 * the caller. Every request goes through submit, which gives it the next id, records a Pending
 * entry under mu_, arms the single reply timer and writes the packet. The sink feeds channel bytes
 * through a ReplyReader, and take_reply matches each packet to its waiter under the lock, handing
 * the completion back to run outside it. stop, on_timer and the destructor fail every waiter after
 * releasing mu_, while Seat counts and small_waiting_ bound how many bulk requests each transfer
 * keeps in flight.
 */
#include "sftp/sftp_client.h"

#include <algorithm>
#include <utility>

#include "sftp/reply_reader.h"
#include "sftp/sftp_errors.h"
#include "util/try.h"

namespace corvane::sftp {

namespace {

// Used both to recognise the announced extension and as the name in the EXTENDED request that asks
// for the limits.
constexpr std::string_view kLimitsExtension = "limits@openssh.com";

// The channel's side: reads replies and hands them to the client, which it
// holds weakly, so releasing the client closes the channel.
class ReplySink : public ChannelSink {
  public:
    explicit ReplySink(std::weak_ptr<SftpClient> client) : client_(std::move(client)) {}

    bool has_room() override {
        // What arrives answers requests we sent: the requests in flight
        // bound it, not the sink.
        return true;
    }

    void on_data(std::span<const std::uint8_t> bytes, bool extended) override {
        if (extended) return;  // the server's standard error is discarded
        // take_reply removes the waiter under the client's lock; its completion runs here, after
        // both the lock and the strong reference are gone.
        const bool going = reader_.feed(bytes, [this](std::span<const std::uint8_t> packet) {
            auto client = client_.lock();
            if (!client) return;
            auto delivery = client->take_reply(packet);
            // Let go first: a completion that releases the last handle
            // closes the channel before it answers.
            client.reset();
            if (delivery) delivery->on_reply(std::move(delivery->reply));
        });
        // feed returns false only after a rejected length, so too_long() has a value here.
        if (!going) stop(reply_too_long(*reader_.too_long()));
    }

    void on_eof() override { stop(channel_closed()); }
    void on_close() override {
        closed_ = true;
        stop(channel_closed());
    }
    // If the channel closed first, report the channel; otherwise the connection itself ended
    // underneath it.
    void on_end() override { stop(closed_ ? channel_closed() : connection_closed()); }

  private:
    void stop(const CoreError& reason) {
        // Once the client is destroyed there is nothing left to stop.
        if (auto client = client_.lock()) client->stop(reason);
    }

    std::weak_ptr<SftpClient> client_;
    ReplyReader reader_;
    // Set by on_close so that a later on_end reports the channel, not the connection.
    bool closed_ = false;
};

// Requests answered by a status: OK is success.
Result<void> expect_ok(const Result<Reply>& reply) {
    if (!reply) return fail(reply.error());
    if (reply->type != PacketType::Status) return fail(unexpected_packet());
    // A status body that cannot be parsed yields the parse error instead.
    auto status = CORVANE_TRY(read_status(reply->body));
    if (status.code != kOk) return fail(status_error(status));
    return {};
}

// A reply of `type`, or the description of a status (whatever its code),
// or "Unexpected packet".
Result<std::span<const std::uint8_t>> expect(const Result<Reply>& reply, PacketType type) {
    if (!reply) return fail(reply.error());
    // The body is a span into the packet, usable only while the completion runs.
    if (reply->type == type) return reply->body;
    if (reply->type != PacketType::Status) return fail(unexpected_packet());
    auto status = CORVANE_TRY(read_status(reply->body));
    return fail(status_error(status));
}

Result<Attributes> attrs_of(const Result<Reply>& reply) {
    auto body = CORVANE_TRY(expect(reply, PacketType::Attrs));
    FieldReader r(body);
    // Any reply other than ATTRS has already become an error in expect.
    return read_attrs(r);
}

Completion<Reply> attrs_reply(Completion<Attributes> done) {
    return [done = std::move(done)](Result<Reply> reply) { done(attrs_of(reply)); };
}

Completion<Reply> ok_reply(Completion<void> done) {
    return [done = std::move(done)](Result<Reply> reply) {
        // close_file allows an empty `done`; the answer is then dropped.
        if (done) done(expect_ok(reply));
    };
}

// The reply to a request that ends a sequence with status EOF: none.
template <class T>
Result<std::optional<T>> until_eof(const Result<Reply>& reply, PacketType type,
                                   Result<T> (*read)(std::span<const std::uint8_t>)) {
    if (!reply) return fail(reply.error());
    if (reply->type == type) {
        auto value = CORVANE_TRY(read(reply->body));
        return std::optional<T>(std::move(value));
    }
    if (reply->type != PacketType::Status) return fail(unexpected_packet());
    auto status = CORVANE_TRY(read_status(reply->body));
    // EOF is the normal end of a listing or a file, so it becomes an empty optional rather than an
    // error.
    if (status.code == kEof) return std::optional<T>();
    return fail(status_error(status));
}

}  // namespace

// --- start ---

SftpClient::SftpClient(std::shared_ptr<SshClient> ssh, SftpOptions options)
    : options_(options), ssh_(std::move(ssh)) {}

void SftpClient::start(std::shared_ptr<SshClient> ssh, SftpOptions options, Started done) {
    // Built with new because the constructor is private. The open callback's strong `self` keeps
    // the client alive until the channel opens, while the sink holds it only weakly.
    std::shared_ptr<SftpClient> self(new SftpClient(ssh, options));
    auto sink = std::make_shared<ReplySink>(self);
    ssh->open_channel(SessionChannel{}, std::move(sink), ChannelOptions{options.receive_window},
                      [self, done = std::move(done)](Result<ChannelRef> channel) mutable {
                          if (!channel) return done(fail(channel.error()));
                          self->begin(std::move(*channel), std::move(done));
                      });
}

void SftpClient::begin(ChannelRef channel, Started done) {
    // Weak so that the subsystem's pending answer does not keep the client alive.
    std::weak_ptr<SftpClient> weak = weak_from_this();
    // INIT follows the subsystem request at once: the connection keeps them
    // in order, and a refusal stops the client, failing the wait for the
    // version reply.
    channel.request(SubsystemRequest{"sftp"}, [weak](Result<Answer> answer) {
        auto self = weak.lock();
        if (!self) return;
        if (!answer) return self->stop(answer.error());
        // An accepted subsystem needs nothing more here: the version reply drives setup.
        if (*answer == Answer::Refused) self->stop(subsystem_refused());
    });
    std::unique_lock lock(mu_);
    channel_ = std::move(channel);
    // The client may already have been stopped (for example by the sink); `done` then fails with
    // that reason and INIT is never sent.
    if (stopped_) {
        auto e = *stopped_;
        lock.unlock();
        return done(fail(e));
    }
    const auto now = Clock::now();
    // The waiter holds a strong reference, so the client lasts until the version reply arrives or
    // stop drops the waiter.
    version_waiter_ = Pending{
        now, [self = shared_from_this(), done = std::move(done)](Result<Reply> reply) mutable {
            self->read_version(std::move(reply), std::move(done));
        }};
    // The timer covers the version reply too, since on_timer checks version_waiter_.
    arm_timer_locked(now);
    // Written under the lock after the waiter is set, so the reply always finds a waiter.
    channel_->write(init_packet());
}

void SftpClient::read_version(Result<Reply> reply, Started done) {
    if (!reply) return done(fail(reply.error()));
    if (reply->type != PacketType::Version) return done(fail(unexpected_packet()));
    // Qualified so the wire parser is called, not this member.
    auto version = sftp::read_version(reply->body);
    if (!version) return done(fail(version.error()));
    record_extensions(*version);
    // Without the extension the client is ready with every limit unset.
    if (!extensions_.limits) return done(shared_from_this());
    auto packet = PacketWriter(PacketType::Extended).string(kLimitsExtension);
    submit(packet.finish(),
           [self = shared_from_this(), done = std::move(done)](Result<Reply> r) mutable {
               self->read_limits_reply(std::move(r), std::move(done));
           });
}

void SftpClient::read_limits_reply(Result<Reply> reply, Started done) {
    if (!reply) return done(fail(reply.error()));
    // Even an OK status fails setup here, because only an EXTENDED_REPLY carries limits.
    if (reply->type == PacketType::Status) {
        auto status = sftp::read_status(reply->body);
        if (!status) return done(fail(status.error()));
        return done(fail(status->code == kOk ? unexpected_packet() : status_error(*status)));
    }
    if (reply->type != PacketType::ExtendedReply) return done(fail(unexpected_packet()));
    auto limits = read_limits(reply->body);
    if (!limits) return done(fail(limits.error()));
    // The server's 0 means it sets no limit; e.g. max_open_handles 0 becomes none, and submit then
    // skips the handle check.
    const auto set = [](std::uint64_t v) {
        return v == 0 ? std::nullopt : std::optional<std::uint64_t>(v);
    };
    limits_.max_packet = set(limits->max_packet);
    limits_.max_read = set(limits->max_read);
    limits_.max_write = set(limits->max_write);
    limits_.max_open_handles = set(limits->max_open_handles);
    done(shared_from_this());
}

void SftpClient::record_extensions(const VersionReply& version) {
    for (const auto& [name, data] : version.extensions) {
        if (name == "hardlink@openssh.com" && data == "1") extensions_.hardlink = true;
        if (name == "fsync@openssh.com" && data == "1") extensions_.fsync = true;
        if (name == "statvfs@openssh.com" && data == "2") extensions_.statvfs = true;
        if (name == kLimitsExtension && data == "1") extensions_.limits = true;
    }
}

SftpClient::~SftpClient() {
    // Waiters are gathered under the lock and failed with "channel closed" after it is released.
    std::vector<Completion<Reply>> waiting;
    {
        std::lock_guard lock(mu_);
        if (timer_ != 0) ssh_->cancel_timer(timer_);
        if (version_waiter_) waiting.push_back(std::move(version_waiter_->on_reply));
        for (auto& [id, p] : pending_) waiting.push_back(std::move(p.on_reply));
        pending_.clear();
        if (channel_) channel_->close();
    }
    for (auto& w : waiting) w(fail(channel_closed()));
}

// --- state ---

std::size_t SftpClient::open_handles() const {
    std::lock_guard lock(mu_);
    return handles_;
}

std::optional<SftpClient::Clock::duration> SftpClient::quickest_reply() const {
    // Relaxed is enough: readers want the value only, with no ordering against other data.
    const Clock::rep quickest = quickest_reply_.load(std::memory_order_relaxed);
    if (quickest == kNoReplyYet) return std::nullopt;
    return Clock::duration(quickest);
}

std::optional<CoreError> SftpClient::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

// --- seats ---

namespace {

// Requests a transfer keeps in flight however many share the session: a
// pipeline, not one request at a time.
constexpr std::size_t kLeastShare = 2;

}  // namespace

SftpClient::Seat SftpClient::seat(Flow flow) {
    // The seat holds a strong reference, so the client outlives every seat taken from it.
    return Seat(shared_from_this(), flow);
}

SftpClient::Seat::Seat(std::shared_ptr<SftpClient> client, Flow flow)
    : client_(std::move(client)), flow_(flow) {
    // Atomic counters, since seats may be taken on any thread.
    ++client_->seated_[static_cast<int>(flow_)];
}

// The moved-from seat keeps no client, so its leave() is a no-op and the count is unchanged.
SftpClient::Seat::Seat(Seat&& o) noexcept : client_(std::move(o.client_)), flow_(o.flow_) {}

SftpClient::Seat& SftpClient::Seat::operator=(Seat&& o) noexcept {
    if (this != &o) {
        // This seat's old place is given up before taking over the other's, keeping the per-flow
        // count exact.
        leave();
        client_ = std::move(o.client_);
        flow_ = o.flow_;
    }
    return *this;
}

void SftpClient::Seat::leave() {
    if (!client_) return;
    --client_->seated_[static_cast<int>(flow_)];
    client_.reset();
}

// E.g. total 64 with 3 read seats gives 21 each; with 40 seats 64/40 is 1, so kLeastShare 2
// applies; `wanted` caps both. While any small request waits, the share is at most 2.
std::size_t SftpClient::Seat::share(std::size_t wanted, std::size_t total) const {
    // A seat with no client sets no bound.
    if (!client_) return wanted;
    if (client_->small_waiting_ > 0) return std::min(wanted, kLeastShare);
    // The floor of 1 keeps the division defined.
    const std::size_t seated = std::max<std::size_t>(1, client_->seated_[static_cast<int>(flow_)]);
    return std::min(wanted, std::max(kLeastShare, total / seated));
}

// The first reason wins and later calls return at once. Waiters are failed after the lock is
// released, so a completion that calls submit can take mu_ again and fail at once on stopped_.
void SftpClient::stop(const CoreError& reason) {
    std::vector<Completion<Reply>> waiting;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = reason;
        if (timer_ != 0) ssh_->cancel_timer(timer_);
        timer_ = 0;
        if (version_waiter_) waiting.push_back(std::move(version_waiter_->on_reply));
        version_waiter_.reset();
        for (auto& [id, p] : pending_) waiting.push_back(std::move(p.on_reply));
        pending_.clear();
        // Their requests are gone from pending_, so the counts restart at zero; handles_ is kept.
        small_waiting_ = 0;
        opening_ = 0;
    }
    for (auto& w : waiting) w(fail(reason));
}

// --- replies and the clock ---

std::optional<SftpClient::Delivery> SftpClient::take_reply(std::span<const std::uint8_t> packet) {
    std::unique_lock lock(mu_);
    // After stop, every waiter has already been failed, so late packets are dropped.
    if (stopped_) return std::nullopt;
    if (version_waiter_) {
        // The first packet answers INIT, whatever its kind.
        Delivery d{std::move(version_waiter_->on_reply), fail(malformed_reply())};
        version_waiter_.reset();
        last_reply_ = Clock::now();
        if (!packet.empty()) d.reply = Reply{static_cast<PacketType>(packet[0]), packet.subspan(1)};
        return d;
    }
    // A type byte plus a 4-byte id need 5 bytes before any match is possible.
    if (packet.size() < 5) return std::nullopt;  // no id: nobody's
    FieldReader r(packet.subspan(1, 4));
    const auto it = pending_.find(*r.u32());
    // An id no request waits for is dropped.
    if (it == pending_.end()) return std::nullopt;
    last_reply_ = Clock::now();
    // Measured from the request's sending; e.g. sent at t and answered at t+30 ms gives 30 ms in
    // clock ticks. Only a smaller value is stored, so the figure never grows.
    const Clock::rep took = (last_reply_ - it->second.sent).count();
    if (took < quickest_reply_.load(std::memory_order_relaxed))
        quickest_reply_.store(took, std::memory_order_relaxed);
    Delivery d{std::move(it->second.on_reply),
               Reply{static_cast<PacketType>(packet[0]), packet.subspan(5)}};
    // Goes through forget_locked so small_waiting_ stays in step with pending_.
    forget_locked(it);
    return d;
}

std::map<std::uint32_t, SftpClient::Pending>::iterator SftpClient::forget_locked(
    std::map<std::uint32_t, Pending>::iterator it) {
    // Only non-bulk requests were counted at submit.
    if (!it->second.bulk) --small_waiting_;
    return pending_.erase(it);
}

void SftpClient::arm_timer_locked(Clock::time_point from) {
    // One timer at a time: when it fires, on_timer reschedules for the earliest due request, so a
    // later request needs no timer of its own.
    if (timer_ != 0) return;
    timer_ = ssh_->schedule_at(from + options_.reply_limit, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->on_timer();
    });
}

void SftpClient::on_timer() {
    {
        std::lock_guard lock(mu_);
        // This timer has fired, so it is cleared first and can be scheduled again below.
        timer_ = 0;
        if (stopped_) return;
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        // Each request's clock starts at its sending or at the last reply,
        // whichever is later.
        const auto due = [&](const Pending& p) {
            // E.g. a 5-minute limit, a request sent at 0 and the last reply at 4 minutes: due at 9
            // minutes. Any reply moves every request's due time.
            return std::max(p.sent, last_reply_) + options_.reply_limit;
        };
        bool expired = false;
        const auto check = [&](const Pending& p) {
            const auto d = due(p);
            if (d <= now) expired = true;
            // next ends as the earliest due time among all waiters, where the timer is
            // rescheduled.
            next = next ? std::min(*next, d) : d;
        };
        if (version_waiter_) check(*version_waiter_);
        for (const auto& [id, p] : pending_) check(p);
        if (!expired) {
            // With no waiters no timer runs; the next submit arms one.
            if (next) {
                timer_ = ssh_->schedule_at(*next, [weak = weak_from_this()] {
                    if (auto self = weak.lock()) self->on_timer();
                });
            }
            return;
        }
        // The server's process is stuck (a request it cannot finish holds
        // every one behind it): the session is given up, so that the next
        // use opens a fresh one.
        if (channel_) channel_->close();
    }
    // Called after the lock is released, because stop takes mu_ itself.
    stop(timeout_error());
}

// --- sending ---

void SftpClient::submit(std::vector<std::uint8_t> packet, Completion<Reply> on_reply, Opens opens,
                        std::vector<std::uint8_t> tail) {
    std::unique_lock lock(mu_);
    std::optional<CoreError> refused = stopped_;
    // Opens still in flight count toward the limit, so concurrent opens cannot all pass; e.g.
    // limit 10, 8 held and 2 opening refuses a third.
    if (!refused && opens != Opens::Nothing && limits_.max_open_handles &&
        handles_ + opening_ >= *limits_.max_open_handles) {
        refused = opens == Opens::Dir ? dir_handle_limit() : file_handle_limit();
    }
    if (refused) {
        lock.unlock();
        // Runs at once on the caller's thread, without the lock.
        return on_reply(fail(*refused));
    }
    const std::uint32_t id = next_id_++;
    set_request_id(packet, id);
    const auto now = Clock::now();
    // Byte 4 is the type, after the 4-byte length; at() throws on a shorter packet.
    const auto type = static_cast<PacketType>(packet.at(4));
    const bool bulk = type == PacketType::Read || type == PacketType::Write;
    pending_.emplace(id, Pending{now, std::move(on_reply), opens, bulk});
    if (!bulk) ++small_waiting_;
    // opening_ drops again in handle_opened once the open's reply arrives.
    if (opens != Opens::Nothing) ++opening_;
    arm_timer_locked(now);
    // Under the lock, so that packets leave in id order and a write's data
    // follows its header directly.
    channel_->write(std::move(packet));
    if (!tail.empty()) channel_->write(std::move(tail));
}

bool SftpClient::post(std::function<void()> job) const {
    return ssh_->post([job = std::move(job)](SshConnection&) { job(); });
}

EndWatch SftpClient::on_connection_end(
    std::function<void(const std::string& reason)> callback) const {
    return ssh_->on_end(std::move(callback));
}

void SftpClient::send(std::vector<std::uint8_t> packet, Completion<Reply> on_reply) {
    submit(std::move(packet), std::move(on_reply));
}

void SftpClient::handle_opened(Opens opens, bool ok) {
    std::lock_guard lock(mu_);
    // stop resets opening_ to zero, so it is lowered only while still positive.
    if (opening_ > 0 && opens != Opens::Nothing) --opening_;
    if (ok) ++handles_;
}

Completion<Reply> SftpClient::handle_reply(Opens opens, Completion<Handle> done) {
    return [weak = weak_from_this(), opens, done = std::move(done)](Result<Reply> reply) {
        auto handle = [&]() -> Result<Handle> {
            auto body = CORVANE_TRY(expect(reply, PacketType::Handle));
            return read_handle(body);
        }();
        // A failure before any reply (stop, timeout) has settled the count.
        if (auto self = weak.lock(); self && reply) self->handle_opened(opens, !!handle);
        done(std::move(handle));
    };
}

void SftpClient::path_request(PacketType type, const std::string& path, Completion<void> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(type, path.size()).string(path).finish(), ok_reply(std::move(done)));
}

// --- requests ---

void SftpClient::stat(const std::string& path, Completion<Attributes> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Stat, path.size()).string(path).finish(),
           attrs_reply(std::move(done)));
}

void SftpClient::lstat(const std::string& path, Completion<Attributes> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Lstat, path.size()).string(path).finish(),
           attrs_reply(std::move(done)));
}

void SftpClient::fstat(const Handle& handle, Completion<Attributes> done) {
    submit(PacketWriter(PacketType::Fstat, handle.size()).string(handle).finish(),
           attrs_reply(std::move(done)));
}

void SftpClient::realpath(const std::string& path, Completion<std::vector<NameEntry>> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Realpath, path.size()).string(path).finish(),
           [done = std::move(done)](Result<Reply> reply) {
               auto body = expect(reply, PacketType::Name);
               if (!body) return done(fail(body.error()));
               done(read_names(*body));
           });
}

void SftpClient::setstat(const std::string& path, const Attributes& attrs, Completion<void> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Setstat, path.size() + 32).string(path).attrs(attrs).finish(),
           ok_reply(std::move(done)));
}

void SftpClient::mkdir(const std::string& path, const Attributes& attrs, Completion<void> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Mkdir, path.size() + 32).string(path).attrs(attrs).finish(),
           ok_reply(std::move(done)));
}

void SftpClient::rmdir(const std::string& path, Completion<void> done) {
    path_request(PacketType::Rmdir, path, std::move(done));
}

void SftpClient::remove(const std::string& path, Completion<void> done) {
    path_request(PacketType::Remove, path, std::move(done));
}

void SftpClient::rename(const std::string& from, const std::string& to, Completion<void> done) {
    for (const auto* path : {&from, &to}) {
        // Both paths are checked before anything is sent.
        if (auto ok = check_remote_path(*path); !ok) return done(fail(ok.error()));
    }
    submit(
        PacketWriter(PacketType::Rename, from.size() + to.size()).string(from).string(to).finish(),
        ok_reply(std::move(done)));
}

void SftpClient::open_dir(const std::string& path, Completion<Handle> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Opendir, path.size()).string(path).finish(),
           handle_reply(Opens::Dir, std::move(done)), Opens::Dir);
}

void SftpClient::read_dir(const Handle& handle,
                          Completion<std::optional<std::vector<NameEntry>>> done) {
    submit(PacketWriter(PacketType::Readdir, handle.size()).string(handle).finish(),
           [done = std::move(done)](Result<Reply> reply) {
               done(until_eof<std::vector<NameEntry>>(reply, PacketType::Name, read_names));
           });
}

void SftpClient::close_dir(const Handle& handle, Completion<void> done) {
    submit(PacketWriter(PacketType::Close, handle.size()).string(handle).finish(),
           [weak = weak_from_this(), done = std::move(done)](Result<Reply> reply) {
               auto ok = expect_ok(reply);
               // The handle stays counted until the server confirms.
               if (auto self = weak.lock(); self && ok) {
                   std::lock_guard lock(self->mu_);
                   if (self->handles_ > 0) --self->handles_;
               }
               done(std::move(ok));
           });
}

void SftpClient::open_file(const std::string& path, std::uint32_t flags, const Attributes& attrs,
                           Completion<Handle> done) {
    if (auto ok = check_remote_path(path); !ok) return done(fail(ok.error()));
    submit(PacketWriter(PacketType::Open, path.size() + 32)
               .string(path)
               .u32(flags)
               .attrs(attrs)
               .finish(),
           handle_reply(Opens::File, std::move(done)), Opens::File);
}

void SftpClient::close_file(const Handle& handle, Completion<void> done) {
    {
        // Counted closed once sent: the transfers do not wait for the answer.
        std::lock_guard lock(mu_);
        // Once stopped, the count is left as it stands.
        if (!stopped_ && handles_ > 0) --handles_;
    }
    submit(PacketWriter(PacketType::Close, handle.size()).string(handle).finish(),
           ok_reply(std::move(done)));
}

void SftpClient::read(const Handle& handle, std::uint64_t offset, std::uint32_t length,
                      ReadDone done) {
    submit(PacketWriter(PacketType::Read, handle.size() + 12)
               .string(handle)
               .u64(offset)
               .u32(length)
               .finish(),
           [done = std::move(done)](Result<Reply> reply) {
               // The data span points into the received packet and is valid only during `done`.
               done(until_eof<std::span<const std::uint8_t>>(reply, PacketType::Data, read_data));
           });
}

void SftpClient::write(const Handle& handle, std::uint64_t offset, std::vector<std::uint8_t> data,
                       Completion<void> done) {
    // The header carries the data's length as a 32-bit field.
    auto header = write_header(handle, offset, static_cast<std::uint32_t>(data.size()));
    // The data goes out as the tail, written right after its header under the same lock.
    submit(std::move(header), ok_reply(std::move(done)), Opens::Nothing, std::move(data));
}

}  // namespace corvane::sftp
