#include "ipc/bridge.h"

#include <memory>

#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/invocation.h"
#include "ipc/plugins.h"

namespace corvane::shell {

std::string window_message(std::string_view label) {
    return nlohmann::json{{"window", std::string(label)}}.dump();
}

std::string answer_message(const nlohmann::json& id, bool ok, std::string_view json_text) {
    std::string m = R"({"id":)";
    m += id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    m += ok ? R"(,"ok":)" : R"(,"err":)";
    m += json_text;
    m += '}';
    return m;
}

namespace {

const std::string* string_member(const nlohmann::json& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

PageMessage handle_page_message(const BridgeHost& host, const std::string& label,
                                nlohmann::json message, std::function<void(std::string)> reply) {
    if (!message.is_object()) return PageMessage::Invalid;
    if (const auto* name = string_member(message, "listen")) {
        host.hub.listen(label, *name);
        return PageMessage::Listen;
    }
    if (const auto* name = string_member(message, "unlisten")) {
        host.hub.unlisten(label, *name);
        return PageMessage::Unlisten;
    }
    if (const auto* name = string_member(message, "ack")) {
        auto bytes = message.find("bytes");
        if (bytes == message.end() || !bytes->is_number_unsigned()) return PageMessage::Invalid;
        host.hub.acknowledge(label, *name, bytes->get<std::size_t>());
        return PageMessage::Ack;
    }
    const auto* cmd = string_member(message, "cmd");
    auto id_it = message.find("id");
    if (!cmd || id_it == message.end() || !id_it->is_number()) return PageMessage::Invalid;

    auto id = *id_it;
    auto shared_reply = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    Responder responder([id, shared_reply](bool ok, std::string text) {
        (*shared_reply)(answer_message(id, ok, text));
    });
    auto args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
    Invocation inv{*cmd, Payload(std::move(args)), std::move(responder), BridgeContext{label}};

    host.on_main([&host, id, shared_reply, inv = std::move(inv)]() mutable {
        if (is_plugin_command(inv.command)) return run_plugin_command(host.plugins, std::move(inv));
        const std::string name = inv.command;
        if (!host.dispatcher.dispatch_command(std::move(inv))) {
            (*shared_reply)(answer_message(id, false, nlohmann::json(not_found_text(name)).dump()));
        }
    });
    return PageMessage::Call;
}

}  // namespace corvane::shell
