#include "ipc/bridge.h"

#include <memory>
#include <vector>

#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/invocation.h"
#include "ipc/plugins.h"
#include "json/json_reader.h"

namespace corvane::shell {

std::string window_message(std::string_view label) {
    return nlohmann::json{{"window", std::string(label)}}.dump();
}

std::string answer_message(const nlohmann::json& id, bool ok, std::string_view json_text) {
    const std::string id_text = id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string m;
    // Sized once: a large answer (a 30 MiB read is 110 MB of text) is
    // copied once, not grown twice.
    m.reserve(16 + id_text.size() + json_text.size());
    m += R"({"id":)";
    m += id_text;
    m += ok ? R"(,"ok":)" : R"(,"err":)";
    m += json_text;
    m += '}';
    return m;
}

namespace {

using Value = nlohmann::json;

// Builds the message from the parser's events (the parser itself keeps no
// recursion), stopping at the strict reader's nesting limit. Past the limit
// nothing more is built; the scan only goes on to find a top-level "id"
// that has not been seen yet.
class BoundedBuilder {
  public:
    ReadMessage result;

    bool null() { return value(Value()); }
    bool boolean(bool v) { return value(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return value(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return value(Value(v)); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return value(Value(v)); }
    bool string(Value::string_t& v) { return value(Value(std::move(v))); }
    bool binary(Value::binary_t&) { return value(Value()); }  // never produced for JSON text

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& k) {
        id_next_ = depth_ == 1 && k == "id";
        if (!too_deep_) key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        if (result.fault.empty()) result.fault = "not JSON";
        return false;
    }

  private:
    bool value(Value v) {
        if (id_next_ && (v.is_number() || v.is_string())) result.id = v;
        id_next_ = false;
        if (too_deep_) return true;
        place(std::move(v));
        return true;
    }

    bool open(Value container) {
        id_next_ = false;
        if (++depth_ == 1) top_is_object_ = container.is_object();
        if (too_deep_) return true;
        if (depth_ > json::kMaxDepth) {
            too_deep_ = true;
            result.fault = "nesting too deep";
            // Nothing more to learn: no id can follow.
            return top_is_object_ && !result.id;
        }
        stack_.push_back(&place(std::move(container)));
        return true;
    }

    bool close() {
        if (!too_deep_) stack_.pop_back();
        --depth_;
        return true;
    }

    // Puts a value where the parser stands and gives it back. A container's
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

    std::vector<Value*> stack_;
    std::string key_;
    int depth_ = 0;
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
Handled malformed(std::string_view reason, const std::optional<Value>& id,
                  const std::function<void(std::string)>& reply) {
    const std::string error = invalid(reason);
    if (!id) return {PageMessage::Refused, error};
    reply(answer_message(*id, false, Value(error).dump()));
    return {PageMessage::Answered, error};
}

}  // namespace

ReadMessage read_page_message(std::string_view text) {
    BoundedBuilder builder;
    const bool whole = Value::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
    ReadMessage out = std::move(builder.result);
    if (!whole && out.fault.empty()) out.fault = "not JSON";
    if (!out.fault.empty()) out.value = Value();
    return out;
}

Handled handle_page_message(const BridgeHost& host, const std::string& label, std::string_view text,
                            std::function<void(std::string)> reply,
                            std::move_only_function<void()> taken) {
    // Normally the transport has refused it already.
    if (text.size() > kMaxPageMessage) return {PageMessage::Refused, invalid("message too large")};
    ReadMessage read = read_page_message(text);
    if (!read.fault.empty()) return malformed(read.fault, read.id, reply);
    Value& message = read.value;
    if (!message.is_object()) return malformed("not an object", std::nullopt, reply);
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
            return malformed("bytes must be a count", read.id, reply);
        host.hub.acknowledge(label, *name, bytes->get<std::size_t>());
        return {PageMessage::Ack, {}};
    }
    if (!read.id) return malformed("no id", std::nullopt, reply);
    if (!read.id->is_number()) return malformed("id must be a number", read.id, reply);
    const auto* cmd = string_member(message, "cmd");
    if (!cmd) return malformed("cmd must be a string", read.id, reply);

    auto id = *read.id;
    auto shared_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    Responder responder([id, shared_reply](bool ok, std::string json_text) {
        (*shared_reply)(answer_message(id, ok, json_text));
    });
    auto args_it = message.find("args");
    Value args = args_it == message.end() ? Value::object() : std::move(*args_it);
    Invocation inv{*cmd, Payload(std::move(args)), std::move(responder), BridgeContext{label}};

    host.on_main(
        [&host, id, shared_reply, inv = std::move(inv), taken = std::move(taken)]() mutable {
            if (is_plugin_command(inv.command)) {
                run_plugin_command(host.plugins, host.identity, std::move(inv));
            } else {
                const std::string name = inv.command;
                if (!host.dispatcher.dispatch_command(std::move(inv))) {
                    (*shared_reply)(answer_message(id, false, Value(not_found_text(name)).dump()));
                }
            }
            if (taken) taken();
        });
    return {PageMessage::Call, {}};
}

}  // namespace corvane::shell
