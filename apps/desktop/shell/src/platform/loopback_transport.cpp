#include "platform/loopback_transport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <openssl/crypto.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "ipc/event_hub.h"
#include "ipc/page_frames.h"
#include "ipc/piece_pool.h"
#include "ipc/read_outlets.h"
#include "platform/page_assets.h"
#include "util/random.h"

namespace corvane::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

std::string new_bridge_token() {
    return random_hex_128();
}

struct LoopbackServer::Impl : std::enable_shared_from_this<Impl> {
    // At most this many connections wait at once without having completed
    // an authorised request (the bridge upgrade with the run's token); more
    // wait in the kernel's backlog, holding none of our descriptors.
    static constexpr std::size_t max_pending = 32;
    // How long such a connection may stay.
    static constexpr auto pending_limit = std::chrono::seconds(10);
    // How long accepting pauses when descriptors run out.
    static constexpr auto accept_pause = std::chrono::milliseconds(250);

    net::io_context& io;
    BridgeHost host;
    std::string token;
    std::function<void(std::string)> on_window_closed;
    tcp::acceptor acceptor;
    net::steady_timer accept_timer;
    std::uint16_t bound_port = 0;

    // File reads' bytes waiting for their pages' fetches.
    ReadOutlets outlets;

    std::mutex mu;
    std::size_t pending = 0;
    bool accept_paused = false;

    Impl(net::io_context& io_, BridgeHost host_, std::string token_,
         std::function<void(std::string)> closed)
        : io(io_),
          host(std::move(host_)),
          token(std::move(token_)),
          on_window_closed(std::move(closed)),
          acceptor(net::make_strand(io_)),
          accept_timer(acceptor.get_executor()) {}

    std::string expected_host() const { return "127.0.0.1:" + std::to_string(bound_port); }
    std::string expected_origin() const { return "http://" + expected_host(); }

    bool token_matches(std::string_view given) const {
        return given.size() == token.size() &&
               CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
    }

    // On the acceptor's strand.
    void accept() {
        acceptor.async_accept(
            net::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket s) {
                if (ec == net::error::operation_aborted || !self->acceptor.is_open()) return;
                if (ec) return self->pause_accepting();
                bool room;
                {
                    std::lock_guard lock(self->mu);
                    ++self->pending;
                    room = self->pending < max_pending;
                    self->accept_paused = !room;
                }
                self->serve(std::move(s));
                if (room) self->accept();
            });
    }

    // Out of descriptors (or another accept failure): try again later
    // instead of failing at once, over and over.
    void pause_accepting() {
        accept_timer.expires_after(accept_pause);
        accept_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->acceptor.is_open()) self->accept();
        });
    }

    // A connection that was waiting has completed an authorised request
    // or gone.
    void pending_done() {
        bool resume;
        {
            std::lock_guard lock(mu);
            --pending;
            resume = accept_paused;
            accept_paused = false;
        }
        if (resume)
            net::post(acceptor.get_executor(), [self = shared_from_this()] {
                if (self->acceptor.is_open()) self->accept();
            });
    }

    void serve(tcp::socket socket);
};

namespace {

// Holds one of the server's places for a connection that has not yet
// completed an authorised request.
class PendingSlot {
  public:
    explicit PendingSlot(std::shared_ptr<LoopbackServer::Impl> server)
        : server_(std::move(server)) {}
    ~PendingSlot() { server_->pending_done(); }
    PendingSlot(const PendingSlot&) = delete;
    PendingSlot& operator=(const PendingSlot&) = delete;

  private:
    std::shared_ptr<LoopbackServer::Impl> server_;
};

// The value of one query parameter (no decoding: the token is hex).
std::optional<std::string_view> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// Where the page fetches a file read's bytes: this, then the outlet's name.
constexpr std::string_view kReadPath = "/__read/";

// The outlet of one call's stream, if it has one.
class CallOutlet {
  public:
    void set(std::uint32_t stream, std::shared_ptr<Outlet> outlet) {
        std::lock_guard lock(mu_);
        stream_ = stream;
        outlet_ = std::move(outlet);
    }
    std::shared_ptr<Outlet> of(std::uint32_t stream) const {
        std::lock_guard lock(mu_);
        return stream == stream_ ? outlet_ : nullptr;
    }

  private:
    mutable std::mutex mu_;
    std::uint32_t stream_ = 0;
    std::shared_ptr<Outlet> outlet_;
};

// The answer to a page's fetch of an outlet: the bytes as they come, in
// chunks; a read that fails (or an outlet nobody feeds any more) cuts the
// answer off without its last chunk, so the fetch fails too, and the page
// takes the call's error from its answer.
class OutletResponse : public std::enable_shared_from_this<OutletResponse> {
  public:
    // How long a page may leave a chunk unread before it is dropped.
    static constexpr auto write_limit = std::chrono::seconds(30);

    OutletResponse(tcp::socket socket, std::shared_ptr<Outlet> outlet)
        : stream_(std::move(socket)), outlet_(std::move(outlet)) {}
    ~OutletResponse() { outlet_->abandon(); }

    void run(unsigned version) {
        res_.version(version);
        res_.result(http::status::ok);
        res_.set(http::field::content_type, "application/octet-stream");
        res_.set(http::field::cache_control, "no-store");
        res_.set("X-Content-Type-Options", "nosniff");
        res_.chunked(true);
        res_.keep_alive(false);
        stream_.expires_after(write_limit);
        http::async_write_header(stream_, serializer_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) return self->close();
                                     self->pump();
                                 });
    }

  private:
    void pump() {
        // The wake holds the answer while it waits: the read always ends,
        // and so wakes it.
        auto next = outlet_->next([self = shared_from_this()] {
            net::post(self->stream_.get_executor(), [self] { self->pump(); });
        });
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            // Written: the reader fills it again.
            read_pieces().give(std::move(self->piece_));
            self->pump();
        };
        stream_.expires_after(write_limit);
        if (next.piece) {
            piece_ = std::move(*next.piece);
            net::async_write(stream_, http::make_chunk(net::buffer(piece_)), std::move(done));
        } else if (next.end == Outlet::End::Done && !ended_) {
            ended_ = true;
            net::async_write(stream_, http::make_chunk_last(), std::move(done));
        } else if (next.end != Outlet::End::Open) {
            close();
        }
    }

    void close() {
        outlet_->abandon();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Outlet> outlet_;
    http::response<http::empty_body> res_;
    http::response_serializer<http::empty_body> serializer_{res_};
    std::vector<std::uint8_t> piece_;
    bool ended_ = false;
};

// One page's WebSocket: a window of the hub.
class BridgeSocket : public std::enable_shared_from_this<BridgeSocket> {
  public:
    BridgeSocket(std::shared_ptr<LoopbackServer::Impl> server, tcp::socket socket)
        : server_(std::move(server)), ws_(std::move(socket)) {}

    void run(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A larger message fails the read, and Beast closes with "too big".
        ws_.read_message_max(kMaxPageMessage);
        // Frames go out whole: fragmenting would cut a batch into 4 KiB
        // writes.
        ws_.auto_fragment(false);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->opened();
        });
    }

  private:
    EventHub& hub() { return server_->host.hub; }

    void opened() {
        std::weak_ptr<BridgeSocket> weak = shared_from_this();
        auto executor = ws_.get_executor();
        label_ = hub().open_window([weak, executor] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) self->pump();
            });
        });
        hub().send_to(label_, window_message(label_));
        read();
    }

    void read() {
        if (closed_) return;
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->closed();
            self->received();
        });
    }

    // Handles one message, then reads the next: at once, or for a call once
    // the main thread has taken it, so a page never has more than one
    // message waiting there.
    void received() {
        const auto data = in_.cdata();
        // A binary message is a session's input, taken here on the sockets'
        // thread (ipc/page_input.h).
        if (ws_.got_binary()) {
            const Handled handled =
                handle_page_input(server_->host, label_,
                                  {static_cast<const std::uint8_t*>(data.data()), data.size()});
            in_.consume(in_.size());
            if (handled.kind == PageMessage::Refused) return refuse();
            return read();
        }
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        EventHub* h = &hub();
        // A file read's bytes go to an outlet the page fetches them from.
        auto call = std::make_shared<CallOutlet>();
        // The call holds the socket until the main thread has taken it.
        const Handled handled = handle_page_message(
            server_->host, label_, text,
            {[h, label = label_](std::string answer) { h->send_to(label, std::move(answer)); },
             {},
             [h, label = label_, call](std::uint32_t stream, std::vector<std::uint8_t> piece) {
                 if (auto outlet = call->of(stream)) return outlet->push(std::move(piece));
                 h->send_stream_piece_to(label, stream, std::move(piece));
             },
             [server = server_, label = label_, call](std::uint32_t stream) {
                 auto opened = server->outlets.open(label);
                 call->set(stream, std::move(opened.outlet));
                 return std::string(kReadPath) + opened.name;
             },
             [call](std::uint32_t stream, bool ok) {
                 if (auto outlet = call->of(stream)) outlet->finish(ok);
             },
             [h, label = label_](std::uint32_t stream, std::vector<std::uint8_t> piece) {
                 h->send_stream_piece_to(label, stream, std::move(piece));
             }},
            [self = shared_from_this()] {
                auto executor = self->ws_.get_executor();
                net::post(executor, [self = std::move(self)] { self->read(); });
            });
        in_.consume(in_.size());
        // A large message does not keep its buffer.
        if (in_.capacity() > (1u << 20)) in_.shrink_to_fit();
        if (handled.kind == PageMessage::Refused) return refuse();
        if (handled.kind != PageMessage::Call) read();
    }

    // A message that cannot be answered: the page is dropped with a policy
    // close, as a protocol violation.
    void refuse() {
        closed();
        ws_.async_close(websocket::close_reason(websocket::close_code::policy_error),
                        [self = shared_from_this()](beast::error_code) {});
    }

    // Sends the window's queued messages in order, batch after batch: in a
    // batch, each run of JSON messages goes as one text frame (a single
    // message alone, several as a JSON array), each run of data events as
    // one binary frame of records, and a piece of a call's stream as a
    // binary frame of its own (ipc/page_frames.h).
    void pump() {
        if (writing_ || closed_) return;
        if (at_ == batch_.messages.size()) {
            batch_ = hub().next_batch(label_);  // the previous one is delivered
            at_ = 0;
            if (batch_.empty()) return;
        }
        const auto& messages = batch_.messages;
        writing_ = true;
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->closed();
            self->pump();
        };
        if (messages[at_]->stream_piece) {
            // Its head, then its bytes from where they are.
            const OutgoingMessage& m = *messages[at_++];
            frame_ = stream_piece_head(m);
            buffers_.clear();
            buffers_.emplace_back(frame_.data(), frame_.size());
            buffers_.emplace_back(m.data.data(), m.data.size());
            ws_.binary(true);
            ws_.async_write(buffers_, std::move(done));
            return;
        }
        const bool data = messages[at_]->is_data();
        std::size_t end = at_;
        while (end < messages.size() && messages[end]->is_data() == data &&
               !messages[end]->stream_piece)
            ++end;
        const std::span run(messages.begin() + static_cast<std::ptrdiff_t>(at_),
                            messages.begin() + static_cast<std::ptrdiff_t>(end));
        at_ = end;
        if (data) {
            gather_data_frame(run);
            ws_.binary(true);
            ws_.async_write(buffers_, std::move(done));
        } else {
            ws_.text(true);
            // One message goes from where it is (the batch holds it until
            // the next one is taken): a large answer is never copied.
            if (run.size() == 1) {
                ws_.async_write(net::buffer(run.front()->json), std::move(done));
                return;
            }
            join_text_frame(run);
            ws_.async_write(net::buffer(frame_), std::move(done));
        }
    }

    void join_text_frame(std::span<const EventHub::Message> run) {
        frame_.clear();
        frame_ += '[';
        for (const auto& m : run) {
            if (frame_.size() > 1) frame_ += ',';
            frame_ += m->json;
        }
        frame_ += ']';
    }

    // The record heads go into `frame_`; each message's bytes are sent from
    // where they are.
    void gather_data_frame(std::span<const EventHub::Message> run) {
        frame_.clear();
        std::vector<std::size_t> head_ends;
        head_ends.reserve(run.size());
        for (const auto& m : run) {
            append_data_record_head(frame_, *m);
            head_ends.push_back(frame_.size());
        }
        buffers_.clear();
        std::size_t head_start = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            buffers_.emplace_back(frame_.data() + head_start, head_ends[i] - head_start);
            if (!run[i]->data.empty())
                buffers_.emplace_back(run[i]->data.data(), run[i]->data.size());
            head_start = head_ends[i];
        }
    }

    void closed() {
        if (closed_) return;
        closed_ = true;
        if (label_.empty()) return;
        server_->outlets.close_window(label_);
        hub().close_window(label_);
        if (server_->on_window_closed) server_->on_window_closed(label_);
    }

    std::shared_ptr<LoopbackServer::Impl> server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer in_;
    std::string label_;
    EventHub::Batch batch_;  // being sent; delivered once the next is taken
    std::size_t at_ = 0;     // messages of `batch_` handed to the socket
    // The frame being written: its head, and the pieces it is gathered from.
    std::string frame_;
    std::vector<net::const_buffer> buffers_;
    bool writing_ = false;
    bool closed_ = false;
};

// Plain HTTP: the page's files, and the upgrade to the bridge. Until the
// upgrade with the run's token the connection holds a pending slot, and it
// is closed once its time runs out.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
  public:
    HttpConnection(std::shared_ptr<LoopbackServer::Impl> server, tcp::socket socket)
        : server_(server),
          stream_(std::move(socket)),
          slot_(std::make_unique<PendingSlot>(std::move(server))),
          deadline_(std::chrono::steady_clock::now() + LoopbackServer::Impl::pending_limit) {}

    void read() {
        parser_.emplace();
        parser_->body_limit(64 * 1024);
        stream_.expires_at(deadline_);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->handle(self->parser_->release());
                         });
    }

  private:
    void handle(http::request<http::string_body> req) {
        if (req[http::field::host] != server_->expected_host())
            return refuse(req, http::status::forbidden, "forbidden host\n");
        const std::string_view target(req.target().data(), req.target().size());
        const auto q = target.find('?');
        const auto path = target.substr(0, q);
        const auto query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        if (path == "/__bridge") return bridge(std::move(req), query);
        if (path.starts_with(kReadPath))
            return read_outlet(std::move(req), path.substr(kReadPath.size()), query);
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return refuse(req, http::status::method_not_allowed, "method not allowed\n");
        const PageAsset* asset = find_page_asset(path);
        if (!asset) return refuse(req, http::status::not_found, "not found\n");
        http::response<http::string_body> res{http::status::ok, req.version()};
        const auto mime = page_mime_type(asset->path);
        res.set(http::field::content_type, beast::string_view(mime.data(), mime.size()));
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        if (req.method() == http::verb::get) res.body().assign(asset->bytes);
        res.content_length(asset->bytes.size());
        res.keep_alive(req.keep_alive());
        send(std::move(res));
    }

    void bridge(http::request<http::string_body> req, std::string_view query) {
        if (!websocket::is_upgrade(req))
            return refuse(req, http::status::bad_request, "websocket expected\n");
        if (!page_authorised(req, query)) return;
        std::make_shared<BridgeSocket>(server_, take_over())->run(std::move(req));
    }

    // The run's token and the page's Origin, as the page's own requests carry
    // them; anything else is refused here.
    bool page_authorised(const http::request<http::string_body>& req, std::string_view query) {
        auto given = query_param(query, "token");
        if (!given || !server_->token_matches(*given)) {
            refuse(req, http::status::forbidden, "bad token\n");
            return false;
        }
        if (req[http::field::origin] != server_->expected_origin()) {
            refuse(req, http::status::forbidden, "forbidden origin\n");
            return false;
        }
        return true;
    }

    // The authorised page's socket, no longer pending nor timed.
    tcp::socket take_over() {
        slot_.reset();
        stream_.expires_never();
        return stream_.release_socket();
    }

    // A file read's bytes, once, to the page that holds the run's token:
    // a POST, which the browser sends with the page's Origin.
    void read_outlet(http::request<http::string_body> req, std::string_view name,
                     std::string_view query) {
        if (req.method() != http::verb::post)
            return refuse(req, http::status::method_not_allowed, "method not allowed\n");
        if (!page_authorised(req, query)) return;
        auto outlet = server_->outlets.take(name);
        if (!outlet) return refuse(req, http::status::not_found, "not found\n");
        std::make_shared<OutletResponse>(take_over(), std::move(outlet))->run(req.version());
    }

    void refuse(const http::request<http::string_body>& req, http::status status,
                std::string_view text) {
        http::response<http::string_body> res{status, req.version()};
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = std::string(text);
        res.prepare_payload();
        res.keep_alive(false);
        send(std::move(res));
    }

    void send(http::response<http::string_body> res) {
        auto owned = std::make_shared<http::response<http::string_body>>(std::move(res));
        stream_.expires_at(deadline_);
        http::async_write(stream_, *owned,
                          [self = shared_from_this(), owned](beast::error_code ec, std::size_t) {
                              if (ec || !owned->keep_alive()) return self->close();
                              self->read();
                          });
    }

    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    std::shared_ptr<LoopbackServer::Impl> server_;
    beast::tcp_stream stream_;
    std::unique_ptr<PendingSlot> slot_;
    std::chrono::steady_clock::time_point deadline_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

void LoopbackServer::Impl::serve(tcp::socket socket) {
    // A frame that follows another (an answer, then a terminal's echo) goes
    // out at once instead of waiting for the page's delayed acknowledgement.
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<HttpConnection>(shared_from_this(), std::move(socket))->read();
}

LoopbackServer::LoopbackServer(net::io_context& io, BridgeHost host, std::string token,
                               std::function<void(std::string)> on_window_closed)
    : impl_(std::make_shared<Impl>(io, std::move(host), std::move(token),
                                   std::move(on_window_closed))) {}

LoopbackServer::~LoopbackServer() {
    stop();
}

Result<void> LoopbackServer::listen(std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
    impl_->acceptor.open(ep.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(ep, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return fail(CoreError::text("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                    ec.message()));
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    return {};
}

std::uint16_t LoopbackServer::port() const {
    return impl_->bound_port;
}

void LoopbackServer::stop() {
    net::post(impl_->acceptor.get_executor(), [impl = impl_] {
        beast::error_code ec;
        impl->acceptor.close(ec);
        impl->accept_timer.cancel();
    });
}

}  // namespace corvane::shell
