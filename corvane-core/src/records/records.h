#pragma once

// Saved hosts, forward rules and snippets with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "util/try.h"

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
    auto k = CORVANE_TRY(r.peek());
    if (k != json::Kind::Array) return std::unexpected(r.wrong_type("a sequence"));
    CORVANE_TRY(r.array_begin());
    std::vector<T> out;
    for (;;) {
        auto more = CORVANE_TRY(r.has_element());
        if (!more) break;
        auto item = CORVANE_TRY(read_one(r));
        out.push_back(std::move(item));
    }
    CORVANE_TRY(r.array_end());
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
