#include "records/records.h"

#include "json/json_text.h"
#include "json/record_fields.h"
#include "json/record_reading.h"
#include "util/try.h"

namespace corvane {

using json::Error;
using json::Kind;
using json::Read;
using json::Reader;

namespace {

constexpr std::string_view kAuthVariants = "`password` or `key`";
constexpr std::string_view kKindVariants = "`local` or `remote`";

// The tagged object of an AuthRef: {"type": "password"} or
// {"type": "key", "keyId": ...}.
template <class Sink>
void write_auth(Sink& a, const AuthRef& auth) {
    if (auth.type == AuthRef::Type::Password) {
        a.text("type", "password");
    } else {
        a.text("type", "key");
        a.text("keyId", auth.key_id);
    }
}

struct AuthCodec {
    Read<AuthRef> read(Reader& r) const { return read_auth_ref(r); }
    template <class Sink>
    void write(Sink& m, std::string_view key, const AuthRef& auth) const {
        auto a = m.object(key);
        write_auth(a, auth);
    }
};

struct ForwardKindCodec {
    Read<ForwardKind> read(Reader& r) const { return read_forward_kind(r); }
    template <class Sink>
    void write(Sink& m, std::string_view key, ForwardKind kind) const {
        m.text(key, forward_kind_text(kind));
    }
};

using json::as_bool;
using json::as_optional_text;
using json::as_port;
using json::as_text;
using json::field;
using json::optional_field;

// Each record's members: their keys, written in this order, and how each
// is read and written. The array forms hold the values in this order.
constexpr auto kHostFields = json::table<HostEntry>(
    "HostEntry", field<&HostEntry::id>("id", as_text), field<&HostEntry::name>("name", as_text),
    field<&HostEntry::host>("host", as_text), field<&HostEntry::port>("port", as_port),
    field<&HostEntry::username>("username", as_text), field<&HostEntry::auth>("auth", AuthCodec{}),
    optional_field<&HostEntry::password>("password", as_optional_text),
    optional_field<&HostEntry::jump_host_id>("jumpHostId", as_optional_text),
    optional_field<&HostEntry::connect_snippet_id>("connectSnippetId", as_optional_text),
    optional_field<&HostEntry::reconnect_snippet_id>("reconnectSnippetId", as_optional_text));

constexpr auto kRuleFields = json::table<ForwardRule>(
    "ForwardRule", field<&ForwardRule::id>("id", as_text),
    field<&ForwardRule::name>("name", as_text), field<&ForwardRule::host_id>("hostId", as_text),
    field<&ForwardRule::kind>("kind", ForwardKindCodec{}),
    field<&ForwardRule::bind_host>("bindHost", as_text),
    field<&ForwardRule::bind_port>("bindPort", as_port),
    field<&ForwardRule::target_host>("targetHost", as_text),
    field<&ForwardRule::target_port>("targetPort", as_port),
    optional_field<&ForwardRule::enabled>("enabled", as_bool));

constexpr auto kSnippetFields = json::table<Snippet>("Snippet", field<&Snippet::id>("id", as_text),
                                                     field<&Snippet::name>("name", as_text),
                                                     field<&Snippet::command>("command", as_text));

}  // namespace

const char* forward_kind_text(ForwardKind kind) {
    return kind == ForwardKind::Local ? "local" : "remote";
}

OrderedJson to_json(const AuthRef& auth) {
    OrderedJson j;
    json::ValueMembers<OrderedJson> m(j);
    write_auth(m, auth);
    return j;
}

OrderedJson to_json(const HostEntry& h) {
    return json::to_value(kHostFields, h);
}

OrderedJson to_json(const ForwardRule& f) {
    return json::to_value(kRuleFields, f);
}

OrderedJson to_json(const Snippet& s) {
    return json::to_value(kSnippetFields, s);
}

void append_json(std::string& out, const HostEntry& h, JsonLayout layout, int depth) {
    json::append_record(out, kHostFields, h, layout, depth);
}

void append_json(std::string& out, const ForwardRule& f, JsonLayout layout, int depth) {
    json::append_record(out, kRuleFields, f, layout, depth);
}

void append_json(std::string& out, const Snippet& s, JsonLayout layout, int depth) {
    json::append_record(out, kSnippetFields, s, layout, depth);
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
    return json::read_record(r, kHostFields);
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
    return json::read_record(r, kRuleFields);
}

Read<Snippet> read_snippet(Reader& r) {
    return json::read_record(r, kSnippetFields);
}

}  // namespace corvane
