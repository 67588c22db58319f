/*
 * Serves one extension connection over a Unix socket with an abstract name, driven by a GLib main
 * context. Same-user connections are accepted into a short pending list, and each must send the
 * random key before its timer fires. The first one that does is adopted as the only connection.
 * From then on its bytes are read as length-prefixed frames and passed to the input or
 * acknowledgement callback. An outgoing batch is flattened by build into pieces (frame heads,
 * record heads and the messages' own bytes) and written by write_more. When the connection fails,
 * fail returns every message from the first frame not wholly written; send replaces the batch
 * state, so a second send must wait for the first one's done.
 */
#include "platform/event_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <deque>
#include <string_view>

#include <glib-unix.h>
#include <glib.h>
#include <openssl/crypto.h>

#include "app/single_instance.h"
#include "ipc/page_frames.h"
#include "ipc/page_input.h"
#include "platform/event_frames.h"
#include "platform/loopback_transport.h"
#include "util/unique_fd.h"

namespace corvane::shell {

namespace {

using event_frames::kind_ack;
using event_frames::kind_data;
using event_frames::kind_input;
using event_frames::kind_json;
// Connections that may be waiting to send the key at once.
constexpr std::size_t max_pending = 4;

// Hang-up and error are included so that a closed peer wakes its callback, whose read then returns
// 0 or fails and drops the connection.
constexpr auto readable = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR);

// Little-endian, low byte first: 0x01020304 appends 04 03 02 01.
void append_u32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Reads four bytes from `at` as little-endian, walking from the highest byte down: 04 03 02 01
// gives 0x01020304. The caller must make sure `at + 4` lies within `bytes`.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = (v << 8) | bytes[at + i];
    return v;
}

// The extension sends input frames and acknowledgements, each within its
// bounds; anything else drops it.
bool frame_size_fits(std::uint8_t kind, std::uint32_t size) {
    // An input frame needs a body no larger than the page's input head plus one session's budget.
    // An ack needs room for the length byte, a name of 0 to 255 bytes and the 4-byte count.
    if (kind == static_cast<std::uint8_t>(kind_input))
        return size > 0 && size <= event_frames::max_input_frame;
    if (kind == static_cast<std::uint8_t>(kind_ack))
        return size >= event_frames::min_ack_frame && size <= event_frames::max_ack_frame;
    // Data and JSON kinds only travel outward, so the extension may never send them.
    return false;
}

}  // namespace

struct EventSocket::Impl {
    GMainContext* context;
    guint key_wait_ms;
    // Both the name and the key are fresh tokens for each instance, so each socket has its own
    // address and its own key.
    std::string name = "corvane-events-" + new_bridge_token();
    std::string key = new_bridge_token();
    UniqueFd listen_fd;
    guint listen_source = 0;

    // A connection accepted but not yet checked. `got` collects key bytes across reads, and
    // `source` and `timer` are GLib ids that are set to zero once their sources are gone.
    struct Pending {
        Impl* impl;
        UniqueFd fd;
        std::string got;
        guint source = 0;
        guint timer = 0;
    };
    // Held through unique_ptr so that the Pending* given to GLib callbacks stays valid while the
    // vector changes.
    std::vector<std::unique_ptr<Pending>> pending;

    UniqueFd fd;                  // the checked connection
    std::atomic<bool> up{false};  // `fd` is open, for other threads
    guint watch = 0;

    // The page's input and acknowledgements, in frames from the extension:
    // the one being read, its head first.
    Input input;
    Ack ack;
    // Starts at head size, grows to head plus body once a head is read, and shrinks back for the
    // next frame; `in_at` counts how much of it is filled.
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(event_frames::head_bytes);
    std::size_t in_at = 0;

    // The batch being written: its frames' pieces, and where each frame ends.
    struct Frame {
        std::size_t end;    // the byte after the frame, counted over all pieces
        std::size_t first;  // its first message
    };
    std::vector<EventHub::Message> messages;
    // A deque, because push_back keeps earlier strings in place, and `pieces` holds views into
    // them.
    std::deque<std::string> owned;
    // Views into `owned` and into the messages' data, which `messages` keeps alive until finish
    // clears it.
    std::vector<std::string_view> pieces;
    std::vector<Frame> frames;
    // `written` is in the same byte count as Frame::end. `piece_at` and `piece_off` mark the next
    // byte to send.
    std::size_t total = 0;
    std::size_t written = 0;
    std::size_t piece_at = 0;  // the first piece not written whole
    std::size_t piece_off = 0;
    guint write_watch = 0;
    // The current batch's callback; finish moves it out so that it runs once.
    Done done;

    Impl(std::chrono::milliseconds key_wait, GMainContext* on)
        : context(on), key_wait_ms(static_cast<guint>(key_wait.count())) {
        // If socket, bind or listen fails, `listen_fd` stays empty, no source is attached and ok()
        // reports false.
        listen_fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listen_fd) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path[0] stays zero from value-initialisation, which makes the name abstract. The
        // length counts that zero plus the name and no terminating NUL, so the address is exactly
        // these bytes.
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
            listen(listen_fd.get(), 4) != 0) {
            listen_fd.reset();
            return;
        }
        listen_source = add_fd(listen_fd.get(), G_IO_IN, on_accept, this);
    }

    // Attaches `source` to the socket's context with `call`; gives its id.
    guint add(GSource* source, GSourceFunc call, gpointer data) const {
        g_source_set_callback(source, call, data, nullptr);
        const guint id = g_source_attach(source, context);
        g_source_unref(source);
        return id;
    }

    guint add_fd(int at, GIOCondition condition, GUnixFDSourceFunc call, gpointer data) const {
        return add(g_unix_fd_source_new(at, condition), G_SOURCE_FUNC(call), data);
    }

    // Looks up the id on this socket's context rather than the default one. It zeroes the id, so
    // calling it again or on 0 does nothing.
    void remove(guint& id) const {
        if (id == 0) return;
        if (GSource* s = g_main_context_find_source_by_id(context, id)) g_source_destroy(s);
        id = 0;
    }

    // Every source whose data points at this Impl or at a Pending is destroyed here, before the
    // members go away.
    ~Impl() {
        remove(listen_source);
        while (!pending.empty()) drop_pending(pending.back().get());
        close_connection();
    }

    static gboolean on_accept(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Drains every waiting connection until accept4 fails, which on the non-blocking socket
        // means none are left.
        for (;;) {
            UniqueFd c(
                accept4(self->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!c) break;
            // Another user's process never gets as far as its key.
            if (!peer_is_same_user(c.get()) || self->pending.size() >= max_pending) continue;
            // The descriptor is taken before `c` is moved into the Pending.
            const int at = c.get();
            auto p = std::make_unique<Pending>(Pending{self, std::move(c), {}});
            p->source = self->add_fd(at, readable, on_key, p.get());
            p->timer = self->add(
                g_timeout_source_new(self->key_wait_ms),
                [](gpointer d) -> gboolean {
                    auto* pend = static_cast<Pending*>(d);
                    // Zeroed first so that drop_pending does not destroy the timer source that is
                    // dispatching; returning G_SOURCE_REMOVE ends that source.
                    pend->timer = 0;
                    pend->impl->drop_pending(pend);
                    return G_SOURCE_REMOVE;
                },
                p.get());
            self->pending.push_back(std::move(p));
        }
        return G_SOURCE_CONTINUE;
    }

    // Forgets `p`; its socket is closed unless the caller keeps what this answers.
    UniqueFd drop_pending(Pending* p) {
        remove(p->source);
        remove(p->timer);
        UniqueFd c = std::move(p->fd);
        std::erase_if(pending, [p](const auto& q) { return q.get() == p; });
        return c;
    }

    static gboolean on_key(gint, GIOCondition, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        Impl* self = p->impl;
        char buf[64];
        // Reads no further than the key's end, so no frame bytes after the key are taken here. If
        // 20 bytes of a 32-byte key have arrived, at most 12 are read.
        const std::size_t want = self->key.size() - p->got.size();
        const ssize_t n = read(p->fd.get(), buf, std::min(want, sizeof buf));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        // End of file before the whole key, or a hard error, drops the connection. `source` is
        // zeroed because returning G_SOURCE_REMOVE already ends this source.
        if (n <= 0) {
            p->source = 0;
            self->drop_pending(p);
            return G_SOURCE_REMOVE;
        }
        p->got.append(buf, static_cast<std::size_t>(n));
        if (p->got.size() < self->key.size()) return G_SOURCE_CONTINUE;
        p->source = 0;
        // The comparison takes the same time whichever byte differs. `got` is exactly the key's
        // length here, because reads never go past it.
        const bool right = CRYPTO_memcmp(p->got.data(), self->key.data(), self->key.size()) == 0;
        // One extension at a time: a second one is dropped.
        const bool take = right && !self->fd;
        UniqueFd c = self->drop_pending(p);
        if (take) self->adopt(std::move(c));
        return G_SOURCE_REMOVE;
    }

    // `up` is set after `fd` so that other threads see a connection only once it exists. A 4 MiB
    // send buffer is requested and any failure is ignored. The read state is reset in case an
    // earlier connection left a partial frame.
    void adopt(UniqueFd c) {
        fd = std::move(c);
        up = true;
        const int big = 4 << 20;
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        in.resize(event_frames::head_bytes);
        in_at = 0;
        // After its key the extension sends the page's input.
        watch = add_fd(fd.get(), readable, on_peer, this);
    }

    static gboolean on_peer(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->read_input()) return G_SOURCE_CONTINUE;
        self->watch = 0;
        // Closes the connection and returns any batch still being written.
        self->fail();
        return G_SOURCE_REMOVE;
    }

    // Reads the frames the socket holds (a budget's worth at most, so the
    // loop turns to its other work between); false once the extension is
    // gone or sent something else.
    bool read_input() {
        // Reading stops after about a budget's worth of bytes in one call; the watch fires again
        // while bytes remain.
        for (std::size_t got = 0; got < event_frames::max_input_frame;) {
            const ssize_t n = read(fd.get(), in.data() + in_at, in.size() - in_at);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
            if (n <= 0) return false;
            in_at += static_cast<std::size_t>(n);
            got += static_cast<std::size_t>(n);
            if (in_at < in.size()) continue;
            // A complete head sets the body length. For example, 04 10 00 00 00 is input with a
            // 16-byte body, so the buffer grows to 21 bytes. A bad kind or size ends the
            // connection.
            if (in.size() == event_frames::head_bytes) {
                const std::uint32_t size = u32_at(in, 1);
                if (!frame_size_fits(in[0], size)) return false;
                in.resize(event_frames::head_bytes + size);
                continue;
            }
            const auto body = std::span(in).subspan(event_frames::head_bytes);
            if (in[0] == static_cast<std::uint8_t>(kind_ack)) {
                // A data record's head, the name's length matching the frame's.
                if (std::size_t(1) + body[0] + 4 != body.size()) return false;
                if (ack)
                    ack({reinterpret_cast<const char*>(body.data()) + 1, body[0]},
                        u32_at(body, 1u + body[0]));
            } else if (input) {
                input(body);
            }
            if (!fd) return true;  // dropped meanwhile, by a send its frame caused
            in.resize(event_frames::head_bytes);
            in_at = 0;
        }
        return true;
    }

    void close_connection() {
        // Both watches are removed before the descriptor closes, so no source polls a closed or
        // reused descriptor. `done` is left to fail.
        remove(watch);
        remove(write_watch);
        up = false;
        fd.reset();
    }

    // ---- a batch out ---------------------------------------------------

    void frame(char kind, std::size_t first, std::size_t body_size) {
        // Appends a 5-byte head (the kind, then `body_size` little-endian) and opens a Frame whose
        // end build fills in. `body_size` must equal the bytes appended after it.
        std::string head(1, kind);
        append_u32(head, static_cast<std::uint32_t>(body_size));
        owned.push_back(std::move(head));
        pieces.emplace_back(owned.back());
        total += owned.back().size();
        frames.push_back({0, first});
    }

    // A message's kind of frame: data records, a stream piece (a frame of
    // its own), or JSON.
    enum class Kind { Data, Piece, Text };
    static Kind kind_of(const OutgoingMessage& m) {
        return m.is_data() ? Kind::Data : m.stream_piece ? Kind::Piece : Kind::Text;
    }

    // Consecutive messages of one kind share a frame, but each stream piece gets its own. For
    // example, [text, text, data, piece, piece, text] gives a JSON frame of two, a data frame, two
    // piece frames and a JSON frame of one.
    void build() {
        owned.clear();
        pieces.clear();
        frames.clear();
        total = written = piece_at = piece_off = 0;
        for (std::size_t i = 0; i < messages.size();) {
            const Kind kind = kind_of(*messages[i]);
            std::size_t j = i;
            std::size_t body = 0;
            while (j < messages.size() && kind_of(*messages[j]) == kind &&
                   (kind != Kind::Piece || j == i)) {
                const auto& m = *messages[j];
                // These sizes must match what append_data_record_head and stream_piece_head write,
                // since the head is written before the bodies are gathered.
                body += kind == Kind::Text ? m.json.size() + 1
                        : kind == Kind::Data
                            ? kDataRecordHeadBytes + m.data_name.size() + m.data.size()
                            : kStreamPieceHeadBytes + m.data.size();
                ++j;
            }
            if (kind == Kind::Text) {
                // "[a,b,c]": one byte per message besides the texts, the
                // opening bracket counted in place of a comma.
                std::string text = "[";
                for (std::size_t k = i; k < j; ++k) {
                    if (k > i) text += ',';
                    text += messages[k]->json;
                }
                text += ']';
                // The head is pushed before the text, so the pieces run head then body.
                frame(kind_json, i, text.size());
                owned.push_back(std::move(text));
                pieces.emplace_back(owned.back());
                total += owned.back().size();
            } else {
                // Stream pieces also go out as kind_data, each in a frame of its own.
                frame(kind_data, i, body);
                for (std::size_t k = i; k < j; ++k) {
                    const auto& m = *messages[k];
                    std::string head;
                    if (kind == Kind::Data)
                        append_data_record_head(head, m);
                    else
                        head = stream_piece_head(m);
                    owned.push_back(std::move(head));
                    pieces.emplace_back(owned.back());
                    // The message's bytes are not copied; `messages` keeps them alive until
                    // finish.
                    pieces.emplace_back(reinterpret_cast<const char*>(m.data.data()),
                                        m.data.size());
                    total += owned.back().size() + m.data.size();
                }
            }
            // The cumulative end lets fail map `written` back to a message index.
            frames.back().end = total;
            i = j;
        }
    }

    void write_more() {
        // Each sendmsg gathers up to 64 pieces, starting at `piece_off` within the first one.
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        while (piece_at < pieces.size()) {
            iovec iov[64];
            int count = 0;
            for (std::size_t k = piece_at; k < pieces.size() && count < 64; ++k, ++count) {
                const std::size_t off = k == piece_at ? piece_off : 0;
                iov[count].iov_base = const_cast<char*>(pieces[k].data() + off);
                iov[count].iov_len = pieces[k].size() - off;
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            const ssize_t n = sendmsg(fd.get(), &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // The socket is full: a one-shot writability watch calls write_more again later.
            if (n < 0 && errno == EAGAIN) {
                write_watch = add_fd(
                    fd.get(), G_IO_OUT,
                    [](gint, GIOCondition, gpointer d) -> gboolean {
                        auto* self = static_cast<Impl*>(d);
                        self->write_watch = 0;
                        self->write_more();
                        return G_SOURCE_REMOVE;
                    },
                    this);
                return;
            }
            // Zero or any other error counts as the connection failing; with no connection at all,
            // sendmsg fails and the whole batch comes back.
            if (n <= 0) return fail();
            written += static_cast<std::size_t>(n);
            // Advances over the sent bytes. With pieces of 5, 10 and 3 bytes from the start, n =
            // 12 leaves `piece_at` at 1 with `piece_off` 7.
            for (std::size_t left = static_cast<std::size_t>(n); left;) {
                const std::size_t rest = pieces[piece_at].size() - piece_off;
                if (left < rest) {
                    piece_off += left;
                    left = 0;
                } else {
                    left -= rest;
                    ++piece_at;
                    piece_off = 0;
                }
            }
        }
        finish({});
    }

    void finish(std::vector<EventHub::Message> unsent) {
        // The batch state is cleared and `done` moved out before the call, so the callback may
        // start another send.
        auto cb = std::move(done);
        done = nullptr;
        messages.clear();
        owned.clear();
        pieces.clear();
        frames.clear();
        if (cb) cb(std::move(unsent));
    }

    // The connection is gone: what was not written whole goes back.
    void fail() {
        close_connection();
        if (!done) return;
        std::vector<EventHub::Message> unsent;
        // With frames ending at 100, 250 and 400 and `written` at 180, the messages from the
        // second frame's first message on are returned.
        for (const auto& f : frames)
            if (f.end > written) {
                unsent.assign(messages.begin() + static_cast<std::ptrdiff_t>(f.first),
                              messages.end());
                break;
            }
        finish(std::move(unsent));
    }
};

// Ties the socket's input bound to the page input's head and budget.
static_assert(event_frames::max_input_frame == kInputFrameHead + kInputBudget);

void EventSocket::on_input(Input input) {
    impl_->input = std::move(input);
}

void EventSocket::on_ack(Ack ack) {
    impl_->ack = std::move(ack);
}

EventSocket::EventSocket(std::chrono::milliseconds key_wait, GMainContext* context)
    : impl_(std::make_unique<Impl>(key_wait, context)) {}
EventSocket::~EventSocket() = default;

// Reports only whether listening succeeded, not whether a peer is connected.
bool EventSocket::ok() const {
    return static_cast<bool>(impl_->listen_fd);
}
const std::string& EventSocket::name() const {
    return impl_->name;
}
const std::string& EventSocket::key() const {
    return impl_->key;
}
bool EventSocket::connected() const {
    // An atomic read that may already be out of date when it is used.
    return impl_->up;
}

// `done` can run before send returns, when everything is written at once or the write fails at
// once; otherwise it runs later on the context.
void EventSocket::send(EventHub::Batch batch, Done done) {
    impl_->messages = std::move(batch.messages);
    impl_->done = std::move(done);
    impl_->build();
    impl_->write_more();
}

}  // namespace corvane::shell
