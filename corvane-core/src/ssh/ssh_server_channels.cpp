// Channels the server opens and the session-level forward requests behind
// them. Owner thread only: libssh's message callback runs inside a read the
// loop makes; a forwarded channel reaches an acceptor only once its forward
// was granted, and anything else gets libssh's refusal.

#include "ssh/ssh_connection.h"

#include <libssh/server.h>  // the ssh_message accessors, usable by clients too

#include "ssh/ssh_connection_parts.h"

namespace corvane {

using namespace connection_detail;

// Every message libssh leaves to the application: channels the server opens
// and channel requests it does not know. 1 lets libssh give its default
// answer (a channel open is refused "administratively prohibited", a
// request that wants an answer gets a failure).
int SshConnection::on_message_cb(ssh_session, ssh_message message, void* user) {
    auto* self = static_cast<SshConnection*>(user);
    const int type = ssh_message_type(message);
    if (type == SSH_REQUEST_CHANNEL_OPEN &&
        ssh_message_subtype(message) == SSH_CHANNEL_FORWARDED_TCPIP) {
        return self->adopt_forwarded(message);
    }
    // A request for a channel we have closed is dropped unanswered: an
    // answer would be a message on a closed channel.
    if (type == SSH_REQUEST_CHANNEL &&
        self->closed_by_us(ssh_message_channel_request_channel(message)))
        return 0;
    return 1;
}

SshConnection::Acceptor* SshConnection::acceptor_for(const ForwardedChannel& offer) {
    // Only a forward the server has granted, named exactly: the address as
    // we asked for it and the port it bound. Anything else would let the
    // server reach a forward's target with channels nobody asked for.
    for (auto& a : acceptors_) {
        if (a->answered && a->port == offer.bound_port && a->address == offer.bound_address)
            return a.get();
    }
    return nullptr;
}

int SshConnection::adopt_forwarded(ssh_message message) {
    if (stopping_ || loop_done_) return 1;
    ForwardedChannel offer;
    offer.bound_address = text_or_empty(ssh_message_channel_request_open_destination(message));
    offer.bound_port =
        static_cast<std::uint16_t>(ssh_message_channel_request_open_destination_port(message));
    offer.originator_address = text_or_empty(ssh_message_channel_request_open_originator(message));
    offer.originator_port =
        static_cast<std::uint16_t>(ssh_message_channel_request_open_originator_port(message));
    Acceptor* a = acceptor_for(offer);
    if (a == nullptr) return 1;
    std::shared_ptr<ChannelSink> sink = a->accept(offer);
    if (!sink) return 1;
    // libssh frees the channel itself when the confirmation cannot be sent.
    ssh_channel ch = ssh_message_channel_request_open_reply_accept(message);
    if (ch == nullptr) return 0;
    auto c = make_channel(ch, std::move(sink), a->options);
    fit_window(*c);
    c->sink->on_open(*this, c->id);
    adopted_.push_back(std::move(c));
    return 0;
}

void SshConnection::request_forward(std::string address, std::uint16_t port, ChannelOptions options,
                                    ChannelAcceptor acceptor,
                                    std::function<void(Result<ForwardAnswer>)> done) {
    if (ended_ || disconnected_ || loop_done_ || stopping_ || !requests_) {
        if (done) defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    Acceptor* raw = nullptr;
    if (acceptor) {
        auto a = std::make_unique<Acceptor>();
        a->address = address;
        a->port = port;
        a->options = options;
        a->accept = std::move(acceptor);
        raw = a.get();
        acceptors_.push_back(std::move(a));
    }
    requests_->listen(std::move(address), port, answer_deadline(),
                      [this, raw, done = std::move(done)](Result<ForwardAnswer> r) mutable {
                          if (raw == nullptr) {
                              // No acceptor: nothing to register.
                          } else if (r && r->answer == Answer::Accepted) {
                              raw->answered = true;
                              raw->port = r->bound_port;
                          } else {
                              std::erase_if(acceptors_,
                                            [raw](const auto& x) { return x.get() == raw; });
                          }
                          if (done) defer([done = std::move(done), r = std::move(r)] { done(r); });
                      });
}

void SshConnection::cancel_forward(std::string address, std::uint16_t port, AnswerDone done) {
    if (ended_ || disconnected_ || loop_done_ || !requests_) {
        if (done) defer([done = std::move(done), e = end_error()] { done(fail(e)); });
        return;
    }
    requests_->cancel(address, port, answer_deadline(),
                      [this, address, port, done = std::move(done)](Result<Answer> r) mutable {
                          if (r && *r == Answer::Accepted) {
                              std::erase_if(acceptors_, [&](const auto& a) {
                                  return a->answered && a->port == port && a->address == address;
                              });
                          }
                          if (done) defer([done = std::move(done), r = std::move(r)] { done(r); });
                      });
}

}  // namespace corvane
