// A connection's channels: opening them, their ordered writes and requests,
// and draining what they received into their sinks. Owner thread only: the
// libssh callbacks run inside libssh calls the loop makes, and the other
// threads reach these functions through posted jobs. A sink with no room
// stops the reads, so the peer's window holds the server back.

#include "ssh/ssh_connection.h"

#include <algorithm>

#include "ssh/libssh_error.h"
#include "ssh/ssh_connection_parts.h"
#include "ssh/stream_window.h"

namespace corvane {

using namespace connection_detail;

int SshConnection::on_data_cb(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr,
                              void* user) {
    auto* c = static_cast<Channel*>(user);
    // Consuming it would let libssh grow the window after our close; it
    // goes with the channel.
    if (c->close_sent) return 0;
    const int stream = is_stderr ? 1 : 0;
    if (c->window == 0 && c->held.empty() && c->sink->has_room()) {
        c->sink->on_data({static_cast<const std::uint8_t*>(data), len}, is_stderr != 0);
        return static_cast<int>(len);
    }
    // `len` counts everything libssh buffered for this stream.
    c->held.push_back({Channel::Held::Kind::Data, is_stderr != 0, len - c->held_len[stream]});
    c->held_len[stream] = len;
    return 0;
}

void SshConnection::on_eof_cb(ssh_session, ssh_channel, void* user) {
    auto* c = static_cast<Channel*>(user);
    if (c->held.empty()) {
        c->sink->on_eof();
    } else {
        c->held.push_back({Channel::Held::Kind::Eof});
    }
}

void SshConnection::on_exit_status_cb(ssh_session, ssh_channel, int status, void* user) {
    auto* c = static_cast<Channel*>(user);
    const auto value = static_cast<std::uint32_t>(status);
    if (c->held.empty()) {
        c->sink->on_exit_status(value);
    } else {
        c->held.push_back({Channel::Held::Kind::Exit, false, value});
    }
}

void SshConnection::on_close_cb(ssh_session, ssh_channel, void* user) {
    auto* c = static_cast<Channel*>(user);
    c->peer_closed = true;
    if (c->held.empty()) {
        c->sink->on_close();
    } else {
        c->held.push_back({Channel::Held::Kind::Close});
    }
}

bool SshConnection::closed_by_us(ssh_channel ch) const {
    for (const auto& [id, c] : channels_) {
        if (c->ch == ch) return c->close_sent;
    }
    return false;
}

std::unique_ptr<SshConnection::Channel> SshConnection::make_channel(
    ssh_channel ch, std::shared_ptr<ChannelSink> sink, ChannelOptions options) {
    auto c = std::make_unique<Channel>();
    c->conn = this;
    c->id = ++next_channel_;
    c->ch = ch;
    c->sink = std::move(sink);
    if (options.receive_window > 0) {
        // One byte less than asked: libssh keeps a stream's buffered bytes
        // in one block of the next power of two above their count, which
        // for a window of exactly 2^n would be twice the window.
        c->window = std::clamp(options.receive_window, kLibsshWindow + 1, kMaxReceiveWindow) - 1;
        c->asked_window = c->window;
        c->read_since_growth = c->window;  // libssh's first window is small: grow at once
    }
    ssh_callbacks_init(&c->callbacks);
    c->callbacks.userdata = c.get();
    c->callbacks.channel_data_function = on_data_cb;
    c->callbacks.channel_eof_function = on_eof_cb;
    c->callbacks.channel_close_function = on_close_cb;
    c->callbacks.channel_exit_status_function = on_exit_status_cb;
    ssh_set_channel_callbacks(ch, &c->callbacks);
    return c;
}

void SshConnection::note_answer(Channel& c, Clock::time_point asked) {
    const auto answered_in = Clock::now() - asked;
    if (!round_trip_ || answered_in < *round_trip_) round_trip_ = answered_in;
    fit_window(c);
}

void SshConnection::fit_window(Channel& c) const {
    if (c.window != 0 && round_trip_) c.window = stream_window(c.asked_window, *round_trip_);
}

bool SshConnection::service_opens() {
    bool progress = false;
    for (std::size_t i = 0; i < opening_.size();) {
        Channel& c = *opening_[i];
        const int rc = send_open(c.ch, *c.kind);
        if (rc == SSH_AGAIN) {
            ++i;
            continue;
        }
        progress = true;
        std::unique_ptr<Channel> owned = std::move(opening_[i]);
        opening_.erase(opening_.begin() + static_cast<std::ptrdiff_t>(i));
        auto done = std::move(owned->opened);
        owned->session = std::holds_alternative<SessionChannel>(*owned->kind);
        owned->kind.reset();
        if (rc == SSH_OK) {
            note_answer(*owned, owned->asked);
            const std::uint64_t id = owned->id;
            owned->sink->on_open(*this, id);
            channels_.emplace(id, std::move(owned));
            defer([done = std::move(done), id] { done(id); });
        } else {
            CoreError e = open_failure(*owned);
            ssh_remove_channel_callbacks(owned->ch, &owned->callbacks);
            ssh_channel_free(owned->ch);
            defer([done = std::move(done), e = std::move(e)] { done(fail(e)); });
        }
    }
    return progress;
}

// A session the server refused says so: servers limit the sessions of a
// connection (sshd's MaxSessions), and libssh's text ("Channel opening
// failure: channel 44 error (2) open failed") tells a user nothing.
CoreError SshConnection::open_failure(const Channel& refused) const {
    ssh_session s = session_.get();
    if (!refused.session || session_ended(s) || ssh_get_error_code(s) != SSH_REQUEST_DENIED)
        return connection_failure(s);
    const bool another = std::any_of(channels_.begin(), channels_.end(),
                                     [](const auto& open) { return open.second->session; });
    return CoreError::ssh(another ? "the server refused another session on this connection"
                                  : "the server refused to open a session");
}

// The server answers a channel open or a session-level request within the
// connect limit, or the request fails.
SshConnection::Clock::time_point SshConnection::answer_deadline() const {
    if (settings_.connect_timeout.count() <= 0) return Clock::time_point::max();
    return Clock::now() + settings_.connect_timeout;
}

// An open the server left unanswered past its limit fails and lets go of
// its sink; the channel stays with libssh until the server answers, and one
// it confirms late is closed unused.
void SshConnection::expire_waits() {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < opening_.size();) {
        if (opening_[i]->open_by > now) {
            ++i;
            continue;
        }
        std::unique_ptr<Channel> late = std::move(opening_[i]);
        opening_.erase(opening_.begin() + static_cast<std::ptrdiff_t>(i));
        ssh_remove_channel_callbacks(late->ch, &late->callbacks);
        defer([done = std::move(late->opened)] { done(fail(no_answer())); });
        late->sink.reset();
        abandoned_.push_back(std::move(late));
    }
    if (requests_) requests_->expire(now, no_answer());
}

void SshConnection::service_abandoned() {
    for (std::size_t i = 0; i < abandoned_.size();) {
        Channel& c = *abandoned_[i];
        if (send_open(c.ch, *c.kind) == SSH_AGAIN) {
            ++i;
            continue;
        }
        // Confirmed: closed unused (libssh frees it at the server's close);
        // refused: freed at once.
        ssh_channel_free(c.ch);
        abandoned_.erase(abandoned_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool SshConnection::run_request(Channel& c, Op& op) {
    const int rc = send_request(c.ch, *op.request);
    if (rc == SSH_AGAIN) return false;
    Result<Answer> answer = answer_of(session_.get(), rc);
    // A window change asks for no answer: it tells nothing of the round trip.
    if (answer && !std::holds_alternative<WindowChange>(*op.request)) note_answer(c, c.asked);
    if (op.answered) {
        defer([done = std::move(op.answered), answer = std::move(answer)] { done(answer); });
    }
    return true;
}

bool SshConnection::service_ops(Channel& c) {
    bool progress = false;
    if (c.awaiting && !c.peer_closed && run_request(c, *c.awaiting)) {
        c.awaiting.reset();
        progress = true;
    }
    while (!c.ops.empty()) {
        Op& op = c.ops.front();
        Result<void> result;
        if (c.peer_closed || (c.close_sent && op.kind != Op::Kind::Close)) {
            // Either side has closed the channel: what is still queued is
            // dropped, as a connection would drop it (libssh itself would
            // send a request or an end of file regardless).
            result = op.dropped();
        } else if (op.kind == Op::Kind::Write) {
            while (op.offset < op.bytes.size()) {
                const std::uint32_t window = ssh_channel_window_size(c.ch);
                if (window == 0) break;
                const std::size_t chunk =
                    std::min<std::size_t>({op.bytes.size() - op.offset, window, 1u << 20});
                const int n = ssh_channel_write(c.ch, op.bytes.data() + op.offset,
                                                static_cast<std::uint32_t>(chunk));
                if (n < 0) {
                    result = fail(connection_failure(session_.get()));
                    break;
                }
                if (n == 0) break;
                op.offset += static_cast<std::size_t>(n);
                c.queued -= static_cast<std::size_t>(n);
                progress = true;
            }
            if (result && op.offset < op.bytes.size()) return progress;  // wait for window
        } else if (op.kind == Op::Kind::Request) {
            // One request on the wire at a time: libssh keeps one answer
            // slot per channel. Writes behind it need not wait.
            if (c.awaiting) return progress;
            c.asked = Clock::now();
            if (!run_request(c, op)) {
                c.awaiting = std::move(op);
                c.ops.pop_front();
                progress = true;
                continue;
            }
            c.ops.pop_front();
            progress = true;
            continue;
        } else {
            if (op.kind == Op::Kind::Close && c.awaiting) return progress;
            const bool closing = op.kind == Op::Kind::Close;
            const int rc = closing ? ssh_channel_close(c.ch) : ssh_channel_send_eof(c.ch);
            // From the moment libssh has queued the close (its end of file
            // may hold it back a round).
            if (closing && !c.close_sent && ssh_channel_is_closed(c.ch)) forget_unread(c);
            // Repeated until libssh has sent it all (a close once queued
            // is not sent again).
            if (rc == SSH_AGAIN) return progress;
            if (rc != SSH_OK) result = fail(connection_failure(session_.get()));
        }
        c.queued -= op.bytes.size() - op.offset;
        if (op.done) {
            defer([done = std::move(op.done), result = std::move(result)] { done(result); });
        }
        if (op.answered) defer([done = std::move(op.answered)] { done(Answer::Accepted); });
        c.ops.pop_front();
        progress = true;
    }
    return progress;
}

void SshConnection::forget_unread(Channel& c) {
    // Data the peer sent before our close and we have not read goes with
    // the channel: reading it now could make libssh grow the window, a
    // message after our close. What else was held still reaches the sink.
    c.close_sent = true;
    std::erase_if(c.held,
                  [](const Channel::Held& h) { return h.kind == Channel::Held::Kind::Data; });
    c.held_len[0] = c.held_len[1] = 0;
}

bool SshConnection::drain_held(Channel& c) {
    if (c.window != 0) return drain_stream(c);
    // Every read from libssh re-opens the channel's window once it falls
    // below half, however much is still buffered; draining a message at a
    // time would let the server refill the buffer without end. So once the
    // sink has room, everything held goes at once: what it may take beyond
    // its bound is at most the window.
    if (c.held.empty() || !c.sink->has_room()) return false;
    bool progress = false;
    while (!c.held.empty()) {
        const Channel::Held h = c.held.front();
        if (h.kind == Channel::Held::Kind::Data) {
            const int stream = h.extended ? 1 : 0;
            scratch_.resize(h.value);
            std::uint32_t got = 0;
            while (got < h.value) {
                const int n = ssh_channel_read_nonblocking(c.ch, scratch_.data() + got,
                                                           h.value - got, stream);
                if (n <= 0) break;
                got += static_cast<std::uint32_t>(n);
                // A read may handle packets and call on_data_cb, which sizes
                // the new message against what is still buffered.
                c.held_len[stream] -= static_cast<std::uint32_t>(n);
            }
            // A short read means libssh dropped the data (the channel was
            // closed on our side meanwhile); what was read still goes out.
            c.held_len[stream] -= h.value - got;
            c.held.pop_front();
            if (got > 0 || h.value == 0) c.sink->on_data({scratch_.data(), got}, h.extended);
        } else {
            c.held.pop_front();
            switch (h.kind) {
                case Channel::Held::Kind::Eof:
                    c.sink->on_eof();
                    break;
                case Channel::Held::Kind::Exit:
                    c.sink->on_exit_status(h.value);
                    break;
                case Channel::Held::Kind::Close:
                    c.sink->on_close();
                    break;
                case Channel::Held::Kind::Data:
                    break;
            }
        }
        progress = true;
    }
    return progress;
}

bool SshConnection::drain_stream(Channel& c) {
    // A stream channel reads only here, and like a message channel it takes
    // everything held at once. libssh grows a window only inside a read
    // that asks for more than it holds, so once half the window has been
    // read the read that empties a stream asks for its bytes plus the whole
    // window: the window then stands at its size again, with nothing
    // buffered. Not sooner, as OpenSSH's client: each growth is a packet
    // of its own, and one per drain cost more than the data's own reading
    // on a long round trip. No read here should handle
    // packets (each finds its bytes buffered); should one, the byte count
    // kept per stream stays exact for the messages it adds.
    if (c.held.empty() || !c.sink->has_room()) return false;
    scratch_.resize(kStreamPiece);
    while (!c.held.empty()) {
        const Channel::Held h = c.held.front();
        c.held.pop_front();
        if (h.kind != Channel::Held::Kind::Data) {
            if (h.kind == Channel::Held::Kind::Eof) c.sink->on_eof();
            if (h.kind == Channel::Held::Kind::Exit) c.sink->on_exit_status(h.value);
            if (h.kind == Channel::Held::Kind::Close) c.sink->on_close();
            continue;
        }
        std::uint32_t want = h.value;
        while (!c.held.empty() && c.held.front().kind == Channel::Held::Kind::Data &&
               c.held.front().extended == h.extended) {
            want += c.held.front().value;
            c.held.pop_front();
        }
        const int stream = h.extended ? 1 : 0;
        std::uint32_t& buffered = c.held_len[stream];  // what libssh holds, kept exact
        while (want > 0) {
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::size_t>(want, kStreamPiece));
            std::uint32_t count = piece;
            // The last piece carries the window's growth; libssh copies
            // what it holds up to `count`, so check that it is this piece.
            // Once the peer has closed, the window stays as it is.
            const bool grow = !c.peer_closed && piece == buffered &&
                              c.read_since_growth + piece >= kGrowthStep &&
                              ssh_channel_poll(c.ch, stream) == static_cast<int>(piece);
            if (grow) count = piece + c.window;
            const int n = ssh_channel_read_timeout(c.ch, scratch_.data(), count, stream, 0);
            if (n <= 0) {
                buffered = 0;  // libssh dropped it (the channel was closed on our side)
                break;
            }
            const auto got = static_cast<std::uint32_t>(n);
            c.read_since_growth = grow ? 0 : c.read_since_growth + got;
            buffered -= std::min(buffered, got);
            want -= std::min(want, got);
            c.sink->on_data({scratch_.data(), got}, h.extended);
        }
    }
    return true;
}

void SshConnection::reap_ended() {
    for (auto it = channels_.begin(); it != channels_.end();) {
        Channel& c = *it->second;
        if (!c.peer_closed || !c.held.empty()) {
            ++it;
            continue;
        }
        c.sink->on_end();
        if (c.awaiting) c.ops.push_front(std::move(*c.awaiting));
        for (auto& op : c.ops) {
            if (op.done) defer([done = std::move(op.done), r = op.dropped()] { done(r); });
            if (op.answered) defer([done = std::move(op.answered)] { done(Answer::Accepted); });
        }
        ssh_remove_channel_callbacks(c.ch, &c.callbacks);
        ssh_channel_free(c.ch);  // answers the peer's close
        it = channels_.erase(it);
    }
}

void SshConnection::open_channel(ChannelKind kind, std::shared_ptr<ChannelSink> sink,
                                 ChannelOptions options,
                                 std::function<void(Result<std::uint64_t>)> done) {
    if (ended_ || disconnected_ || loop_done_ || stopping_) {
        defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    ssh_channel ch = ssh_channel_new(session_.get());
    if (ch == nullptr) {
        defer([done = std::move(done), e = connection_failure(session_.get())] { done(fail(e)); });
        return;
    }
    auto c = make_channel(ch, std::move(sink), options);
    c->kind = std::move(kind);
    c->opened = std::move(done);
    c->asked = Clock::now();
    c->open_by = answer_deadline();
    opening_.push_back(std::move(c));
}

void SshConnection::enqueue(std::uint64_t channel, Op op) {
    if (ended_ || disconnected_ || loop_done_) {
        if (op.done) defer([done = std::move(op.done), e = end_error()] { done(fail(e)); });
        if (op.answered) {
            defer([done = std::move(op.answered), e = end_error()] { done(fail(e)); });
        }
        return;
    }
    const auto it = channels_.find(channel);
    if (it == channels_.end()) {
        // Closed by the peer and gone: the connection drops what comes.
        if (op.done) defer([done = std::move(op.done), r = op.dropped()] { done(r); });
        if (op.answered) defer([done = std::move(op.answered)] { done(Answer::Accepted); });
        return;
    }
    it->second->queued += op.bytes.size();
    it->second->ops.push_back(std::move(op));
}

void SshConnection::write(std::uint64_t channel, std::vector<std::uint8_t> bytes, Done done) {
    Op op;
    op.kind = Op::Kind::Write;
    op.bytes = std::move(bytes);
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::request(std::uint64_t channel, ChannelRequest request, AnswerDone done) {
    Op op;
    op.kind = Op::Kind::Request;
    op.request = std::move(request);
    op.answered = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::send_eof(std::uint64_t channel, Done done) {
    Op op;
    op.kind = Op::Kind::Eof;
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

void SshConnection::close_channel(std::uint64_t channel, Done done) {
    Op op;
    op.kind = Op::Kind::Close;
    op.done = std::move(done);
    enqueue(channel, std::move(op));
}

std::size_t SshConnection::queued_bytes(std::uint64_t channel) const {
    const auto it = channels_.find(channel);
    return it == channels_.end() ? 0 : it->second->queued;
}

ssh_channel SshConnection::channel_handle(std::uint64_t channel) const {
    const auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second->ch;
}

}  // namespace corvane
