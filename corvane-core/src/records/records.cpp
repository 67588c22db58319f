#include "records/records.h"

#include <charconv>

#include "json/json_text.h"
#include "json/record_reading.h"
#include "util/try.h"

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

// Writes one object's members as nlohmann's dump writes them: compact, or
// indented two spaces a level with ": " after each key.
class Members {
  public:
    Members(std::string& out, JsonLayout layout, int depth)
        : out_(out), pretty_(layout == JsonLayout::File), depth_(depth) {
        out_ += '{';
    }
    ~Members() {
        if (pretty_ && !first_) {
            out_ += '\n';
            out_.append(2 * static_cast<std::size_t>(depth_), ' ');
        }
        out_ += '}';
    }
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    void text(std::string_view key, std::string_view value) {
        name(key);
        string(value);
    }
    void optional_text(std::string_view key, const std::optional<std::string>& value) {
        if (value) text(key, *value);
    }
    void number(std::string_view key, std::uint64_t value) {
        name(key);
        char buf[24];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        out_.append(buf, end);
    }
    void boolean(std::string_view key, bool value) {
        name(key);
        out_ += value ? "true" : "false";
    }
    Members object(std::string_view key) {
        name(key);
        return Members(out_, pretty_ ? JsonLayout::File : JsonLayout::Compact, depth_ + 1);
    }

  private:
    void name(std::string_view key) {
        if (!first_) out_ += ',';
        first_ = false;
        if (pretty_) {
            out_ += '\n';
            out_.append(2 * static_cast<std::size_t>(depth_ + 1), ' ');
        }
        json::append_string(out_, key);
        out_ += pretty_ ? ": " : ":";
    }
    void string(std::string_view value) {
        // A file must read back: text that is not UTF-8 fails as the
        // library fails it, with its own words.
        if (pretty_ && !json::valid_utf8(value)) (void)OrderedJson(std::string(value)).dump();
        json::append_string(out_, value);
    }

    std::string& out_;
    bool pretty_;
    int depth_;
    bool first_ = true;
};

void append_auth(Members& m, const AuthRef& auth) {
    Members a = m.object("auth");
    if (auth.type == AuthRef::Type::Password) {
        a.text("type", "password");
    } else {
        a.text("type", "key");
        a.text("keyId", auth.key_id);
    }
}

}  // namespace

void append_json(std::string& out, const HostEntry& h, JsonLayout layout, int depth) {
    Members m(out, layout, depth);
    m.text("id", h.id);
    m.text("name", h.name);
    m.text("host", h.host);
    m.number("port", h.port);
    m.text("username", h.username);
    append_auth(m, h.auth);
    m.optional_text("password", h.password);
    m.optional_text("jumpHostId", h.jump_host_id);
    m.optional_text("connectSnippetId", h.connect_snippet_id);
    m.optional_text("reconnectSnippetId", h.reconnect_snippet_id);
}

void append_json(std::string& out, const ForwardRule& f, JsonLayout layout, int depth) {
    Members m(out, layout, depth);
    m.text("id", f.id);
    m.text("name", f.name);
    m.text("hostId", f.host_id);
    m.text("kind", forward_kind_text(f.kind));
    m.text("bindHost", f.bind_host);
    m.number("bindPort", f.bind_port);
    m.text("targetHost", f.target_host);
    m.number("targetPort", f.target_port);
    m.boolean("enabled", f.enabled);
}

void append_json(std::string& out, const Snippet& s, JsonLayout layout, int depth) {
    Members m(out, layout, depth);
    m.text("id", s.id);
    m.text("name", s.name);
    m.text("command", s.command);
}

namespace {

// The tag of AuthRef, read from a string.
Read<AuthRef::Type> read_auth_tag(Reader& r) {
    auto tag = CORVANE_TRY(r.string("variant identifier"));
    if (tag == "password") return AuthRef::Type::Password;
    if (tag == "key") return AuthRef::Type::Key;
    return std::unexpected(r.fault_here(json::unknown_variant(tag, kAuthVariants)));
}

// Consumes the next value and says what it is: its text when it is a
// string, else the description a type fault would carry.
struct Seen {
    std::optional<std::string> text;
    std::string description;
};
Read<Seen> consume_value(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    if (k == Kind::String) {
        auto s = CORVANE_TRY(r.string());
        return Seen{std::move(s), {}};
    }
    auto d = CORVANE_TRY(r.consume_described(true));
    return Seen{std::nullopt, std::move(d)};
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
    CORVANE_TRY(r.object_begin());
    std::optional<AuthRef::Type> tag;
    std::vector<Seen> key_ids;
    auto body = [&]() -> Read<void> {
        for (;;) {
            auto key = CORVANE_TRY(r.next_key());
            if (!key) return {};
            if (*key == "type") {
                if (tag && r.options().duplicates == json::Duplicates::Reject)
                    return std::unexpected(r.fault_at_key(json::duplicate_field("type")));
                tag = CORVANE_TRY(read_auth_tag(r));
            } else if (*key == "keyId") {
                auto seen = CORVANE_TRY(consume_value(r));
                if (r.options().duplicates == json::Duplicates::LaterWins) key_ids.clear();
                key_ids.push_back(std::move(seen));
            } else if (auto s = r.skip(); !s) {
                return s;
            }
        }
    };
    if (auto b = body(); !b) return std::unexpected(json::settled(r, std::move(b.error()), '}'));
    CORVANE_TRY(r.object_end());
    if (!tag) return std::unexpected(r.locate(Error{json::missing_field("type")}));
    if (*tag == AuthRef::Type::Password) return AuthRef::password();
    return finish_key(key_ids);
}

Read<AuthRef> read_auth_array(Reader& r) {
    CORVANE_TRY(r.array_begin());
    std::optional<AuthRef::Type> tag;
    std::vector<Seen> rest;
    auto body = [&]() -> Read<void> {
        auto more = CORVANE_TRY(r.has_element());
        if (!more) return json::fault(json::missing_field("type"));
        tag = CORVANE_TRY(read_auth_tag(r));
        for (;;) {
            more = CORVANE_TRY(r.has_element());
            if (!more) return {};
            auto seen = CORVANE_TRY(consume_value(r));
            rest.push_back(std::move(seen));
        }
    };
    if (auto b = body(); !b) return std::unexpected(json::settled(r, std::move(b.error()), ']'));
    CORVANE_TRY(r.array_end());
    if (*tag == AuthRef::Type::Password) return AuthRef::password();
    if (rest.empty())
        return json::fault(json::invalid_length(0, "struct variant AuthRef::Key with 1 element"));
    if (rest.size() > 1) return json::fault(json::too_many_elements(rest.size()));
    if (!rest[0].text) return json::fault(json::invalid_type(rest[0].description, "a string"));
    return AuthRef::key(*rest[0].text);
}

}  // namespace

Read<AuthRef> read_auth_ref(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    if (k == Kind::Object) return read_auth_object(r);
    if (k == Kind::Array) return read_auth_array(r);
    return std::unexpected(r.wrong_type("internally tagged enum AuthRef"));
}

Read<HostEntry> read_host_entry(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    HostEntry h;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                h.id = CORVANE_TRY(r.string());
                break;
            case 1:
                h.name = CORVANE_TRY(r.string());
                break;
            case 2:
                h.host = CORVANE_TRY(r.string());
                break;
            case 3:
                h.port = CORVANE_TRY(r.u16());
                break;
            case 4:
                h.username = CORVANE_TRY(r.string());
                break;
            case 5:
                h.auth = CORVANE_TRY(read_auth_ref(r));
                break;
            case 6:
                h.password = CORVANE_TRY(json::optional_string(r));
                break;
            case 7:
                h.jump_host_id = CORVANE_TRY(json::optional_string(r));
                break;
            case 8:
                h.connect_snippet_id = CORVANE_TRY(json::optional_string(r));
                break;
            case 9:
                h.reconnect_snippet_id = CORVANE_TRY(json::optional_string(r));
                break;
        }
        return {};
    };
    if (k == Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, kHostKeys, field));
        if (auto missing = json::first_missing(r, kHostKeys, seen, 6))
            return std::unexpected(std::move(*missing));
        return h;
    }
    if (k == Kind::Array) {
        CORVANE_TRY(json::read_elements(r, 6, 10, "struct HostEntry with 10 elements", field));
        return h;
    }
    return std::unexpected(r.wrong_type("struct HostEntry"));
}

Read<ForwardKind> read_forward_kind(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    auto from_text = [&](const std::string& text) -> Read<ForwardKind> {
        if (text == "local") return ForwardKind::Local;
        if (text == "remote") return ForwardKind::Remote;
        return std::unexpected(r.fault_here(json::unknown_variant(text, kKindVariants)));
    };
    if (k == Kind::String) {
        auto s = CORVANE_TRY(r.string());
        return from_text(s);
    }
    if (k == Kind::Object) {
        // {"local": null}: the variant named by the object's one key.
        CORVANE_TRY(r.object_begin());
        auto key = CORVANE_TRY(r.next_key());
        if (!key) return std::unexpected(r.fault_at_next("expected value"));
        auto kind = from_text(*key);
        if (!kind) return std::unexpected(r.fault_at_key(std::move(kind.error().message)));
        CORVANE_TRY(r.null("unit variant"));
        auto end = CORVANE_TRY(r.next_key());
        if (end) return std::unexpected(r.fault_at_key("expected value"));
        CORVANE_TRY(r.object_end());
        return kind;
    }
    return std::unexpected(r.wrong_type("enum ForwardKind"));
}

Read<ForwardRule> read_forward_rule(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    ForwardRule f;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                f.id = CORVANE_TRY(r.string());
                break;
            case 1:
                f.name = CORVANE_TRY(r.string());
                break;
            case 2:
                f.host_id = CORVANE_TRY(r.string());
                break;
            case 3:
                f.kind = CORVANE_TRY(read_forward_kind(r));
                break;
            case 4:
                f.bind_host = CORVANE_TRY(r.string());
                break;
            case 5:
                f.bind_port = CORVANE_TRY(r.u16());
                break;
            case 6:
                f.target_host = CORVANE_TRY(r.string());
                break;
            case 7:
                f.target_port = CORVANE_TRY(r.u16());
                break;
            case 8:
                f.enabled = CORVANE_TRY(r.boolean());
                break;
        }
        return {};
    };
    if (k == Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, kRuleKeys, field));
        if (auto missing = json::first_missing(r, kRuleKeys, seen, 8))
            return std::unexpected(std::move(*missing));
        return f;
    }
    if (k == Kind::Array) {
        CORVANE_TRY(json::read_elements(r, 8, 9, "struct ForwardRule with 9 elements", field));
        return f;
    }
    return std::unexpected(r.wrong_type("struct ForwardRule"));
}

Read<Snippet> read_snippet(Reader& r) {
    auto k = CORVANE_TRY(r.peek());
    Snippet s;
    auto field = [&](std::size_t i) -> Read<void> {
        switch (i) {
            case 0:
                s.id = CORVANE_TRY(r.string());
                break;
            case 1:
                s.name = CORVANE_TRY(r.string());
                break;
            case 2:
                s.command = CORVANE_TRY(r.string());
                break;
        }
        return {};
    };
    if (k == Kind::Object) {
        auto seen = CORVANE_TRY(json::read_members(r, kSnippetKeys, field));
        if (auto missing = json::first_missing(r, kSnippetKeys, seen, 3))
            return std::unexpected(std::move(*missing));
        return s;
    }
    if (k == Kind::Array) {
        CORVANE_TRY(json::read_elements(r, 3, 3, "struct Snippet with 3 elements", field));
        return s;
    }
    return std::unexpected(r.wrong_type("struct Snippet"));
}

}  // namespace corvane
