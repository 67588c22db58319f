#pragma once

// Saved hosts, forward rules and snippets with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/record_fields.h"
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

// Reads a JSON array of records with `read_one`, handing each to `each`
// (taking T&&) as soon as it is read: a long list need not be held whole.
template <class F, class Each>
json::Read<void> read_each(json::Reader& r, F&& read_one, Each&& each) {
    auto k = CORVANE_TRY(r.peek());
    if (k != json::Kind::Array) return std::unexpected(r.wrong_type("a sequence"));
    CORVANE_TRY(r.array_begin());
    for (;;) {
        auto more = CORVANE_TRY(r.has_element());
        if (!more) break;
        auto item = read_one(r);
        if (!item) return std::unexpected(std::move(item).error());
        each(std::move(*item));
    }
    return r.array_end();
}

// Reads a JSON array of records with `read_one`.
template <class T, class F>
json::Read<std::vector<T>> read_list(json::Reader& r, F&& read_one) {
    std::vector<T> out;
    CORVANE_TRY(read_each(r, read_one, [&](T&& item) { out.push_back(std::move(item)); }));
    return out;
}

// The text of a record's object form written straight from the record,
// as nlohmann's dump of `to_json(record)` writes it, without building the
// generic value first (hundreds of thousands of hosts would take seconds):
// compact, or as an element of the record-file array (`depth` 1). In the
// file layout a text that is not UTF-8 throws the library's own error, as
// its dump would.
using JsonLayout = json::JsonLayout;
void append_json(std::string& out, const HostEntry& host, JsonLayout layout, int depth = 1);
void append_json(std::string& out, const ForwardRule& rule, JsonLayout layout, int depth = 1);
void append_json(std::string& out, const Snippet& snippet, JsonLayout layout, int depth = 1);

template <class T>
concept DirectlyWritten = requires(std::string& out, const T& t) {
    append_json(out, t, JsonLayout::Compact);
};

// A list as compact JSON text: "[...]".
// Room for a list's text, from what a record usually takes: reserved, not
// touched, so a long list is written without copying what it has so far.
inline constexpr std::size_t kRecordTextGuess = 512;

template <DirectlyWritten T>
std::string records_json(const std::vector<T>& items) {
    std::string out;
    out.reserve(2 + items.size() * kRecordTextGuess);
    out += '[';
    for (const auto& item : items) {
        if (out.size() > 1) out += ',';
        append_json(out, item, JsonLayout::Compact);
    }
    return out + ']';
}

// One element of a non-empty record-file array, after "[" and the elements
// before it (`first` for the first one).
template <DirectlyWritten T>
void append_file_element(std::string& out, const T& item, bool first) {
    out += first ? "\n  " : ",\n  ";
    append_json(out, item, JsonLayout::File);
}
inline constexpr std::string_view kFileArrayEnd = "\n]";

// The record-file layout: a two-space indented array, "[]" when empty, no
// final line feed.
template <class T>
std::string records_file_text(const std::vector<T>& items) {
    if constexpr (DirectlyWritten<T>) {
        if (items.empty()) return "[]";
        std::string out;
        out.reserve(4 + items.size() * kRecordTextGuess);
        out += '[';
        for (const auto& item : items) append_file_element(out, item, out.size() == 1);
        out += kFileArrayEnd;
        return out;
    } else {
        OrderedJson array = OrderedJson::array();
        for (const auto& item : items) array.push_back(to_json(item));
        return array.dump(2);
    }
}

}  // namespace corvane
