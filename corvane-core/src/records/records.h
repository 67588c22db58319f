#pragma once

// Saved hosts, forward rules and snippets with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"

namespace corvane {

struct AuthRef {
    enum class Type { Password, Key };
    Type type = Type::Password;
    std::string key_id;  // only for Type::Key

    static AuthRef password() { return {}; }
    static AuthRef key(std::string id) { return {Type::Key, std::move(id)}; }
    bool operator==(const AuthRef&) const = default;
};

struct HostEntry {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string username;
    AuthRef auth;
    std::optional<std::string> password;
    std::optional<std::string> jump_host_id;
    std::optional<std::string> connect_snippet_id;
    std::optional<std::string> reconnect_snippet_id;
    bool operator==(const HostEntry&) const = default;
};

enum class ForwardKind { Local, Remote };

struct ForwardRule {
    std::string id;
    std::string name;
    std::string host_id;
    ForwardKind kind = ForwardKind::Local;
    std::string bind_host;
    std::uint16_t bind_port = 0;
    std::string target_host;
    std::uint16_t target_port = 0;
    bool enabled = true;
    bool operator==(const ForwardRule&) const = default;
};

struct Snippet {
    std::string id;
    std::string name;
    std::string command;
    bool operator==(const Snippet&) const = default;
};

using OrderedJson = nlohmann::ordered_json;

// Object forms, members in declaration order.
OrderedJson to_json(const AuthRef& auth);
OrderedJson to_json(const HostEntry& host);
OrderedJson to_json(const ForwardRule& rule);
OrderedJson to_json(const Snippet& snippet);
const char* forward_kind_text(ForwardKind kind);

// Readers of one record in object or array form.
json::Read<AuthRef> read_auth_ref(json::Reader& r);
json::Read<HostEntry> read_host_entry(json::Reader& r);
json::Read<ForwardKind> read_forward_kind(json::Reader& r);
json::Read<ForwardRule> read_forward_rule(json::Reader& r);
json::Read<Snippet> read_snippet(json::Reader& r);

// Reads a JSON array of records with `read_one`.
template <class T, class F>
json::Read<std::vector<T>> read_list(json::Reader& r, F&& read_one) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    if (*k != json::Kind::Array) return std::unexpected(r.wrong_type("a sequence"));
    if (auto b = r.array_begin(); !b) return std::unexpected(std::move(b.error()));
    std::vector<T> out;
    for (;;) {
        auto more = r.has_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto item = read_one(r);
        if (!item) return std::unexpected(std::move(item.error()));
        out.push_back(std::move(*item));
    }
    if (auto e = r.array_end(); !e) return std::unexpected(std::move(e.error()));
    return out;
}

// The record-file layout: a two-space indented array, "[]" when empty, no
// final line feed.
template <class T>
std::string records_file_text(const std::vector<T>& items) {
    OrderedJson array = OrderedJson::array();
    for (const auto& item : items) array.push_back(to_json(item));
    return array.dump(2);
}

}  // namespace corvane
