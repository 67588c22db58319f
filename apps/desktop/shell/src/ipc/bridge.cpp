#include "ipc/bridge.h"

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/invocation.h"
#include "ipc/page_frames.h"
#include "json/json_reader.h"
#include "json/json_text.h"
#include "util/base64.h"

namespace corvane::shell {

std::string window_message(std::string_view label) {
    return nlohmann::json{{"window", std::string(label)}}.dump();
}

std::string answer_message(const nlohmann::json& id, bool ok, std::string json_text) {
    std::string head = R"({"id":)" + json::write_compact(id) + (ok ? R"(,"ok":)" : R"(,"err":)");
    // Written around the answer where it stands: a large answer (a 64 MiB
    // read is up to 230 MB of text, sized with room for this) is not
    // copied.
    json_text.insert(0, head);
    json_text += '}';
    return json_text;
}

namespace {

using Value = nlohmann::json;

// Builds the message as the reader reads it, without recursion, stopping
// at the strict reader's nesting limit. Past the limit nothing more is
// built; the scan only goes on to find a top-level "id" that has not been
// seen yet. Strings may hold any bytes (json/json_text.h).
class BoundedBuilder {
  public:
    explicit BoundedBuilder(std::string_view text)
        : reader_(text, json::Options{.positions = false,
                                      .byte_escapes = true,
                                      .max_depth = std::numeric_limits<int>::max() - 1}) {}

    ReadMessage read() {
        if (!scan() || !reader_.finish()) {
            if (result.fault.empty()) result.fault = "not JSON";
        }
        if (!result.fault.empty()) result.value = Value();
        return std::move(result);
    }

  private:
    // False when the text is no JSON or the scan stopped.
    bool scan() {
        for (;;) {
            if (!value()) return false;
            // After a value: the next key or element of the open container,
            // or its end.
            for (;;) {
                if (open_.empty()) return true;
                if (open_.back() == '{') {
                    auto key = reader_.next_key();
                    if (!key) return false;
                    if (*key) {
                        id_next_ = open_.size() == 1 && **key == "id";
                        if (!too_deep_) key_ = std::move(**key);
                        break;
                    }
                    if (!reader_.object_end()) return false;
                } else {
                    auto more = reader_.has_element();
                    if (!more) return false;
                    if (*more) break;
                    if (!reader_.array_end()) return false;
                }
                close();
            }
        }
    }

    // Reads the value that stands next: a scalar whole, a container up to
    // its opening bracket.
    bool value() {
        auto kind = reader_.peek();
        if (!kind) return false;
        switch (*kind) {
            case json::Kind::Object:
            case json::Kind::Array: {
                const bool object = *kind == json::Kind::Object;
                if (!(object ? reader_.object_begin() : reader_.array_begin())) return false;
                return open(object);
            }
            case json::Kind::String: {
                auto s = reader_.string();
                return s && scalar(Value(std::move(*s)));
            }
            case json::Kind::Bool: {
                auto b = reader_.boolean();
                return b && scalar(Value(*b));
            }
            case json::Kind::Null:
                return reader_.null("null") && scalar(Value());
            case json::Kind::Number: {
                auto n = reader_.any_number();
                if (!n) return false;
                using C = json::Reader::Number::Class;
                return scalar(n->cls == C::Unsigned   ? Value(n->u)
                              : n->cls == C::Negative ? Value(n->i)
                                                      : Value(n->f));
            }
        }
        return false;
    }

    bool scalar(Value v) {
        if (id_next_ && (v.is_number() || v.is_string())) result.id = v;
        id_next_ = false;
        if (!too_deep_) place(std::move(v));
        return true;
    }

    bool open(bool object) {
        id_next_ = false;
        open_.push_back(object ? '{' : '[');
        if (open_.size() == 1) top_is_object_ = object;
        if (too_deep_) return true;
        if (open_.size() > static_cast<std::size_t>(json::kMaxDepth)) {
            too_deep_ = true;
            result.fault = "nesting too deep";
            // Nothing more to learn: no id can follow.
            return top_is_object_ && !result.id;
        }
        stack_.push_back(&place(object ? Value::object() : Value::array()));
        return true;
    }

    void close() {
        if (!too_deep_) stack_.pop_back();
        open_.pop_back();
    }

    // Puts a value where the reader stands and gives it back. A container's
    // parent never changes while the container is open, so the pointers on
    // the stack stay valid.
    Value& place(Value v) {
        if (stack_.empty()) {
            result.value = std::move(v);
            return result.value;
        }
        Value& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return parent.back();
        }
        Value& slot = parent[key_];  // a repeated key: the later value wins
        slot = std::move(v);
        return slot;
    }

    json::Reader reader_;
    ReadMessage result;
    std::vector<Value*> stack_;
    std::string open_;  // '{' or '[' per open container, outermost first
    std::string key_;
    bool too_deep_ = false;
    bool top_is_object_ = false;
    bool id_next_ = false;
};

const std::string* string_member(const Value& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

std::string invalid(std::string_view reason) {
    return "invalid message: " + std::string(reason);
}

// A malformed message: answered when its id could be read, else refused.
Handled malformed_message(std::string_view reason, const std::optional<Value>& id,
                          const std::function<void(std::string)>& reply) {
    const std::string error = invalid(reason);
    if (!id) return {PageMessage::Refused, error};
    reply(answer_message(*id, false, json::quote(error)));
    return {PageMessage::Answered, error};
}

// {"input": ID, "base64": TEXT}: a session's input where no frame carries it.
Handled take_input_message(const BridgeHost& host, const std::string& label, const Value& m) {
    const auto id = m.find("input");
    const auto* text = string_member(m, "base64");
    if (!id->is_number_unsigned() || !text)
        return {PageMessage::Refused, invalid("input must be a session id and base64")};
    const auto bytes = base64::decode(*text);
    if (!bytes) return {PageMessage::Refused, invalid("input is no base64")};
    if (!host.input) return {PageMessage::Refused, invalid("no input taken here")};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    host.input->take(label, id->get<std::uint64_t>(), {data, bytes->size()});
    return {PageMessage::Input, {}};
}

}  // namespace

ReadMessage read_page_message(std::string_view text) {
    return BoundedBuilder(text).read();
}

Handled handle_page_message(const BridgeHost& host, const std::string& label, std::string_view text,
                            PageReply reply, std::move_only_function<void()> taken) {
    // Normally the transport has refused it already.
    if (text.size() > kMaxPageMessage) return {PageMessage::Refused, invalid("message too large")};
    ReadMessage read = read_page_message(text);
    if (!read.fault.empty()) return malformed_message(read.fault, read.id, reply.text);
    Value& message = read.value;
    if (!message.is_object()) return malformed_message("not an object", std::nullopt, reply.text);
    if (const auto* name = string_member(message, "listen")) {
        host.hub.listen(label, *name);
        return {PageMessage::Listen, {}};
    }
    if (const auto* name = string_member(message, "unlisten")) {
        host.hub.unlisten(label, *name);
        return {PageMessage::Unlisten, {}};
    }
    if (const auto* name = string_member(message, "ack")) {
        auto bytes = message.find("bytes");
        if (bytes == message.end() || !bytes->is_number_unsigned())
            return malformed_message("bytes must be a count", read.id, reply.text);
        host.hub.acknowledge(label, *name, bytes->get<std::size_t>());
        return {PageMessage::Ack, {}};
    }
    if (message.contains("input")) return take_input_message(host, label, message);
    if (!read.id) return malformed_message("no id", std::nullopt, reply.text);
    if (!read.id->is_number()) return malformed_message("id must be a number", read.id, reply.text);
    const auto* cmd = string_member(message, "cmd");
    if (!cmd) return malformed_message("cmd must be a string", read.id, reply.text);

    auto id = *read.id;
    auto shared_reply = std::make_shared<PageReply>(std::move(reply));
    Responder::BytesSink bytes_sink;
    if (shared_reply->bytes) {
        bytes_sink = [id, shared_reply](std::string value, std::vector<std::uint8_t> bytes) {
            shared_reply->bytes(answer_message(id, true, std::move(value)), std::move(bytes));
        };
    }
    Responder::StreamSink stream_sink;
    // The call's stream, which its answer ends (0: none).
    auto opened = std::make_shared<std::atomic<std::uint32_t>>(0);
    if (shared_reply->piece) {
        stream_sink.open = [id, shared_reply, opened](std::uint64_t size) {
            const std::uint32_t stream = new_stream_number();
            const std::string url = shared_reply->address ? shared_reply->address(stream) : "";
            opened->store(stream);
            shared_reply->text(stream_opening(stream, json::write_compact(id), size, url));
            return stream;
        };
        stream_sink.piece = [shared_reply](std::uint32_t stream, std::vector<std::uint8_t> piece) {
            shared_reply->piece(stream, std::move(piece));
        };
    }
    Responder::StreamSink listing_sink;
    if (shared_reply->listing) {
        listing_sink.open = [id, shared_reply](std::uint64_t) {
            const std::uint32_t stream = new_stream_number();
            shared_reply->text(stream_opening(stream, json::write_compact(id), 0));
            return stream;
        };
        listing_sink.piece = [shared_reply](std::uint32_t stream, std::vector<std::uint8_t> piece) {
            shared_reply->listing(stream, std::move(piece));
        };
    }
    Responder responder(
        [id, shared_reply, opened](bool ok, std::string json_text) {
            if (const auto stream = opened->load(); stream != 0 && shared_reply->end)
                shared_reply->end(stream, ok);
            shared_reply->text(answer_message(id, ok, std::move(json_text)));
        },
        std::move(bytes_sink), std::move(stream_sink), std::move(listing_sink));
    auto args_it = message.find("args");
    Value args = args_it == message.end() ? Value::object() : std::move(*args_it);
    Invocation inv{*cmd, Payload(std::move(args)), std::move(responder), BridgeContext{label}};

    if (const auto* entry = host.dispatcher.find(*cmd);
        entry && entry->runs_on == RunsOn::Transport) {
        host.dispatcher.dispatch_command(std::move(inv));
        if (taken) taken();
        return {PageMessage::Call, {}};
    }
    host.on_main(
        [&host, id, shared_reply, inv = std::move(inv), taken = std::move(taken)]() mutable {
            const std::string name = inv.command;
            if (!host.dispatcher.dispatch_command(std::move(inv)))
                shared_reply->text(answer_message(id, false, json::quote(not_found_text(name))));
            if (taken) taken();
        });
    return {PageMessage::Call, {}};
}

Handled handle_page_input(const BridgeHost& host, const std::string& label,
                          std::span<const std::uint8_t> frame) {
    const auto piece = read_input_frame(frame);
    if (!piece) return {PageMessage::Refused, invalid("not an input frame")};
    if (!host.input) return {PageMessage::Refused, invalid("no input taken here")};
    host.input->take(label, piece->session, piece->bytes);
    return {PageMessage::Input, {}};
}

}  // namespace corvane::shell
