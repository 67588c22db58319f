#include "records/records.h"

#include "json/record_reading.h"

namespace corvane {

using json::Error;
using json::Kind;
using json::Read;
using json::Reader;

namespace {

constexpr std::array<std::string_view, 10> kHostKeys = {"id",
                                                        "name",
                                                        "host",
                                                        "port",
                                                        "username",
                                                        "auth",
                                                        "password",
                                                        "jumpHostId",
                                                        "connectSnippetId",
                                                        "reconnectSnippetId"};
constexpr std::array<std::string_view, 9> kRuleKeys = {
    "id", "name", "hostId", "kind", "bindHost", "bindPort", "targetHost", "targetPort", "enabled"};
constexpr std::array<std::string_view, 3> kSnippetKeys = {"id", "name", "command"};

constexpr std::string_view kAuthVariants = "`password` or `key`";
constexpr std::string_view kKindVariants = "`local` or `remote`";

}  // namespace

const char* forward_kind_text(ForwardKind kind) {
    return kind == ForwardKind::Local ? "local" : "remote";
}

OrderedJson to_json(const AuthRef& auth) {
    OrderedJson j = OrderedJson::object();
    if (auth.type == AuthRef::Type::Password) {
        j["type"] = "password";
    } else {
        j["type"] = "key";
        j["keyId"] = auth.key_id;
    }
    return j;
}

OrderedJson to_json(const HostEntry& h) {
    OrderedJson j = OrderedJson::object();
    j["id"] = h.id;
    j["name"] = h.name;
    j["host"] = h.host;
    j["port"] = h.port;
    j["username"] = h.username;
    j["auth"] = to_json(h.auth);
    if (h.password) j["password"] = *h.password;
    if (h.jump_host_id) j["jumpHostId"] = *h.jump_host_id;
    if (h.connect_snippet_id) j["connectSnippetId"] = *h.connect_snippet_id;
    if (h.reconnect_snippet_id) j["reconnectSnippetId"] = *h.reconnect_snippet_id;
    return j;
}

OrderedJson to_json(const ForwardRule& f) {
    OrderedJson j = OrderedJson::object();
    j["id"] = f.id;
    j["name"] = f.name;
    j["hostId"] = f.host_id;
    j["kind"] = forward_kind_text(f.kind);
    j["bindHost"] = f.bind_host;
    j["bindPort"] = f.bind_port;
    j["targetHost"] = f.target_host;
    j["targetPort"] = f.target_port;
    j["enabled"] = f.enabled;
    return j;
}

OrderedJson to_json(const Snippet& s) {
    OrderedJson j = OrderedJson::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["command"] = s.command;
    return j;
}

namespace {

// The tag of AuthRef, read from a string.
Read<AuthRef::Type> read_auth_tag(Reader& r) {
    auto tag = r.string("variant identifier");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == "password") return AuthRef::Type::Password;
    if (*tag == "key") return AuthRef::Type::Key;
    return std::unexpected(r.fault_here(json::unknown_variant(*tag, kAuthVariants)));
}

// Consumes the next value and says what it is: its text when it is a
// string, else the description a type fault would carry.
struct Seen {
    std::optional<std::string> text;
    std::string description;
};
Read<Seen> consume_value(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    if (*k == Kind::String) {
        auto s = r.string();
        if (!s) return std::unexpected(std::move(s.error()));
        return Seen{std::move(*s), {}};
    }
    auto d = r.consume_described(true);
    if (!d) return std::unexpected(std::move(d.error()));
    return Seen{std::nullopt, std::move(*d)};
}

// Checks the `keyId` members gathered while reading a key AuthRef. Faults
// here have no position: the whole tagged object has been read already.
Read<AuthRef> finish_key(const std::vector<Seen>& key_ids) {
    if (key_ids.empty()) return json::fault(json::missing_field("keyId"));
    if (key_ids.size() > 1) return json::fault(json::duplicate_field("keyId"));
    if (!key_ids[0].text)
        return json::fault(json::invalid_type(key_ids[0].description, "a string"));
    return AuthRef::key(*key_ids[0].text);
}

Read<AuthRef> read_auth_object(Reader& r) {
    if (auto b = r.object_begin(); !b) return std::unexpected(std::move(b.error()));
    std::optional<AuthRef::Type> tag;
    std::vector<Seen> key_ids;
    auto body = [&]() -> Read<void> {
        for (;;) {
            auto key = r.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) return {};
            if (**key == "type") {
                if (tag && r.options().duplicates == json::Duplicates::Reject)
                    return std::unexpected(r.fault_at_key(json::duplicate_field("type")));
                CORVANE_READ_INTO(tag, read_auth_tag(r));
            } else if (**key == "keyId") {
                auto seen = consume_value(r);
                if (!seen) return std::unexpected(std::move(seen.error()));
                if (r.options().duplicates == json::Duplicates::LaterWins) key_ids.clear();
                key_ids.push_back(std::move(*seen));
            } else if (auto s = r.skip(); !s) {
                return s;
            }
        }
    };
    if (auto b = body(); !b) return std::unexpected(json::settled(r, std::move(b.error()), '}'));
    if (auto e = r.object_end(); !e) return std::unexpected(std::move(e.error()));
    if (!tag) return std::unexpected(r.locate(Error{json::missing_field("type")}));
    if (*tag == AuthRef::Type::Password) return AuthRef::password();
    return finish_key(key_ids);
}

Read<AuthRef> read_auth_array(Reader& r) {
    if (auto b = r.array_begin(); !b) return std::unexpected(std::move(b.error()));
    std::optional<AuthRef::Type> tag;
    std::vector<Seen> rest;
    auto body = [&]() -> Read<void> {
        auto more = r.has_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return json::fault(json::missing_field("type"));
        CORVANE_READ_INTO(tag, read_auth_tag(r));
        for (;;) {
            more = r.has_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return {};
            auto seen = consume_value(r);
            if (!seen) return std::unexpected(std::move(seen.error()));
            rest.push_back(std::move(*seen));
        }
    };
    if (auto b = body(); !b) return std::unexpected(json::settled(r, std::move(b.error()), ']'));
    if (auto e = r.array_end(); !e) return std::unexpected(std::move(e.error()));
    if (*tag == AuthRef::Type::Password) return AuthRef::password();
    if (rest.empty())
        return json::fault(json::invalid_length(0, "struct variant AuthRef::Key with 1 element"));
    if (rest.size() > 1) return json::fault(json::too_many_elements(rest.size()));
    if (!rest[0].text) return json::fault(json::invalid_type(rest[0].description, "a string"));
    return AuthRef::key(*rest[0].text);
}

}  // namespace

Read<AuthRef> read_auth_ref(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    if (*k == Kind::Object) return read_auth_object(r);
    if (*k == Kind::Array) return read_auth_array(r);
    return std::unexpected(r.wrong_type("internally tagged enum AuthRef"));
}

Read<HostEntry> read_host_entry(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    HostEntry h;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                CORVANE_READ_INTO(h.id, r.string());
                break;
            case 1:
                CORVANE_READ_INTO(h.name, r.string());
                break;
            case 2:
                CORVANE_READ_INTO(h.host, r.string());
                break;
            case 3:
                CORVANE_READ_INTO(h.port, r.u16());
                break;
            case 4:
                CORVANE_READ_INTO(h.username, r.string());
                break;
            case 5:
                CORVANE_READ_INTO(h.auth, read_auth_ref(r));
                break;
            case 6:
                CORVANE_READ_INTO(h.password, json::optional_string(r));
                break;
            case 7:
                CORVANE_READ_INTO(h.jump_host_id, json::optional_string(r));
                break;
            case 8:
                CORVANE_READ_INTO(h.connect_snippet_id, json::optional_string(r));
                break;
            case 9:
                CORVANE_READ_INTO(h.reconnect_snippet_id, json::optional_string(r));
                break;
        }
        return {};
    };
    if (*k == Kind::Object) {
        auto seen = json::read_members(r, kHostKeys, field);
        if (!seen) return std::unexpected(std::move(seen.error()));
        if (auto missing = json::first_missing(r, kHostKeys, *seen, 6))
            return std::unexpected(std::move(*missing));
        return h;
    }
    if (*k == Kind::Array) {
        auto n = json::read_elements(r, 6, 10, "struct HostEntry with 10 elements", field);
        if (!n) return std::unexpected(std::move(n.error()));
        return h;
    }
    return std::unexpected(r.wrong_type("struct HostEntry"));
}

Read<ForwardKind> read_forward_kind(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    auto from_text = [&](const std::string& text) -> Read<ForwardKind> {
        if (text == "local") return ForwardKind::Local;
        if (text == "remote") return ForwardKind::Remote;
        return std::unexpected(r.fault_here(json::unknown_variant(text, kKindVariants)));
    };
    if (*k == Kind::String) {
        auto s = r.string();
        if (!s) return std::unexpected(std::move(s.error()));
        return from_text(*s);
    }
    if (*k == Kind::Object) {
        // {"local": null}: the variant named by the object's one key.
        if (auto b = r.object_begin(); !b) return std::unexpected(std::move(b.error()));
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return std::unexpected(r.fault_at_next("expected value"));
        auto kind = from_text(**key);
        if (!kind) return std::unexpected(r.fault_at_key(std::move(kind.error().message)));
        if (auto n = r.null("unit variant"); !n) return std::unexpected(std::move(n.error()));
        auto end = r.next_key();
        if (!end) return std::unexpected(std::move(end.error()));
        if (*end) return std::unexpected(r.fault_at_key("expected value"));
        if (auto e = r.object_end(); !e) return std::unexpected(std::move(e.error()));
        return kind;
    }
    return std::unexpected(r.wrong_type("enum ForwardKind"));
}

Read<ForwardRule> read_forward_rule(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    ForwardRule f;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                CORVANE_READ_INTO(f.id, r.string());
                break;
            case 1:
                CORVANE_READ_INTO(f.name, r.string());
                break;
            case 2:
                CORVANE_READ_INTO(f.host_id, r.string());
                break;
            case 3:
                CORVANE_READ_INTO(f.kind, read_forward_kind(r));
                break;
            case 4:
                CORVANE_READ_INTO(f.bind_host, r.string());
                break;
            case 5:
                CORVANE_READ_INTO(f.bind_port, r.u16());
                break;
            case 6:
                CORVANE_READ_INTO(f.target_host, r.string());
                break;
            case 7:
                CORVANE_READ_INTO(f.target_port, r.u16());
                break;
            case 8:
                CORVANE_READ_INTO(f.enabled, r.boolean());
                break;
        }
        return {};
    };
    if (*k == Kind::Object) {
        auto seen = json::read_members(r, kRuleKeys, field);
        if (!seen) return std::unexpected(std::move(seen.error()));
        if (auto missing = json::first_missing(r, kRuleKeys, *seen, 8))
            return std::unexpected(std::move(*missing));
        return f;
    }
    if (*k == Kind::Array) {
        auto n = json::read_elements(r, 8, 9, "struct ForwardRule with 9 elements", field);
        if (!n) return std::unexpected(std::move(n.error()));
        return f;
    }
    return std::unexpected(r.wrong_type("struct ForwardRule"));
}

Read<Snippet> read_snippet(Reader& r) {
    auto k = r.peek();
    if (!k) return std::unexpected(std::move(k.error()));
    Snippet s;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                CORVANE_READ_INTO(s.id, r.string());
                break;
            case 1:
                CORVANE_READ_INTO(s.name, r.string());
                break;
            case 2:
                CORVANE_READ_INTO(s.command, r.string());
                break;
        }
        return {};
    };
    if (*k == Kind::Object) {
        auto seen = json::read_members(r, kSnippetKeys, field);
        if (!seen) return std::unexpected(std::move(seen.error()));
        if (auto missing = json::first_missing(r, kSnippetKeys, *seen, 3))
            return std::unexpected(std::move(*missing));
        return s;
    }
    if (*k == Kind::Array) {
        auto n = json::read_elements(r, 3, 3, "struct Snippet with 3 elements", field);
        if (!n) return std::unexpected(std::move(n.error()));
        return s;
    }
    return std::unexpected(r.wrong_type("struct Snippet"));
}

}  // namespace corvane
