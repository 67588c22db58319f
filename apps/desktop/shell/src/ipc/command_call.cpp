/*
 * Reads a command's named arguments out of a JSON object payload and turns each into a typed value
 * or a "invalid args `KEY` for command `NAME`: REASON" error. Each argument kind has its own get
 * overload, and all of them start from member, which finds the key. Paths take any bytes. Text,
 * optional text and records are refused when they hold strings that are not UTF-8. Integers go
 * through the shared integer template, which checks a non-negative range and reports negative
 * values separately from wrong types.
 */
#include "ipc/command_call.h"
#include "util/try.h"

namespace corvane::shell {

Call::Call(Invocation invocation, std::shared_ptr<CommandState> state)
    : invocation_(std::move(invocation)), state_(std::move(state)) {}

// Every reason goes through here, so every failure, including member's bytes-payload one, carries
// the same "invalid args" prefix with the key and command name.
std::unexpected<CoreError> Call::bad(std::string_view key, std::string_view reason) const {
    return std::unexpected(CoreError::text("invalid args `" + std::string(key) + "` for command `" +
                                           command() + "`: " + std::string(reason)));
}

// A payload that is JSON but not an object reports every key as absent, so the caller gives
// "missing required key" or, for optional kinds, an empty value.
Call::ArgResult<const nlohmann::json*> Call::member(std::string_view key) const {
    if (std::holds_alternative<RawBytes>(invocation_.payload)) {
        return bad(key, "command " + command() + " expected a value for key " + std::string(key) +
                            " but the IPC call used a bytes payload");
    }
    const auto& payload = std::get<nlohmann::json>(invocation_.payload);
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    if (it == payload.end()) return nullptr;
    return &*it;
}

namespace {
// A non-negative integer. Parsed JSON keeps those unsigned, but a value
// built in code from a signed integer is signed.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
    // The unsigned branch comes first because a parsed value above INT64_MAX fits only in
    // uint64_t.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// The same text is built inline by the Record reader in the header; both should read alike.
std::string missing(const std::string& command, std::string_view key) {
    return "command " + command + " missing required key " + std::string(key);
}
}  // namespace

// Walks keys and string values of nested objects and arrays; a non-string scalar never holds
// bytes.
bool Call::holds_bytes(const nlohmann::json& v) {
    if (v.is_string()) return !json::valid_utf8(v.get_ref<const std::string&>());
    if (!v.is_structured()) return false;
    // Iterative: the value is as deep as the page made it (within the limit).
    std::vector<const nlohmann::json*> stack{&v};
    while (!stack.empty()) {
        const nlohmann::json* node = stack.back();
        stack.pop_back();
        for (auto it = node->begin(); it != node->end(); ++it) {
            // Only object members have keys; for arrays the key check is skipped.
            if (node->is_object() && !json::valid_utf8(it.key())) return true;
            if (it->is_string() && !json::valid_utf8(it->get_ref<const std::string&>()))
                return true;
            // Children are pushed and checked on a later pass, so the order of discovery is
            // depth-first from the last child, which only affects which bad string is found first.
            if (it->is_structured()) stack.push_back(&*it);
        }
    }
    return false;
}

// Path accepts any string bytes, not only UTF-8, so a name from a listing comes back as it was
// sent.
Call::ArgResult<std::string> Call::get(const arg::Path& a) const {
    auto m = CORVANE_TRY(member(a.key));
    if (!m) return bad(a.key, missing(command(), a.key));
    if (!(m)->is_string()) return bad(a.key, json::invalid_type(json::describe(*m), "a string"));
    return (m)->get<std::string>();
}

// Builds on the Path reader, so missing-key and type errors read the same, then adds the UTF-8
// check.
Call::ArgResult<std::string> Call::get(const arg::Text& a) const {
    auto text = CORVANE_TRY(get(arg::Path{a.key}));
    if (!json::valid_utf8(text)) return bad(a.key, kNotUnicode);
    return text;
}

Call::ArgResult<std::optional<std::string>> Call::get(const arg::OptText& a) const {
    auto m = CORVANE_TRY(member(a.key));
    // Unlike Text, a null value counts as absent here.
    if (!m || (m)->is_null()) return std::optional<std::string>();
    if (!(m)->is_string()) return bad(a.key, json::invalid_type(json::describe(*m), "a string"));
    // For a string this is the same UTF-8 check as Text's.
    if (holds_bytes(*m)) return bad(a.key, kNotUnicode);
    return std::optional<std::string>((m)->get<std::string>());
}

Call::ArgResult<bool> Call::get(const arg::Flag& a) const {
    auto m = CORVANE_TRY(member(a.key));
    if (!m) return bad(a.key, missing(command(), a.key));
    if (!(m)->is_boolean()) return bad(a.key, json::invalid_type(json::describe(*m), "a boolean"));
    return (m)->get<bool>();
}

// T is only the cast target; the range is enforced by max, which callers set to T's maximum.
// Example with max 0xFFFFFFFF: 7 gives 7, 4294967296 gives invalid_value with "u32", -1 gives
// invalid_value with the signed description, and 1.5 or "7" gives invalid_type.
template <class T>
Call::ArgResult<std::optional<T>> Call::integer(std::string_view key, std::uint64_t max,
                                                std::string_view expected, bool required) const {
    auto m = CORVANE_TRY(member(key));
    const nlohmann::json* v = m;
    // For an optional kind, absent and null both give an empty optional; for a required kind, null
    // is not absent and falls through to the type error.
    if (!v || (!required && v->is_null())) {
        if (required) return bad(key, missing(command(), key));
        return std::optional<T>();
    }
    if (auto n = non_negative(*v)) {
        if (*n > max) return bad(key, json::invalid_value(json::describe_unsigned(*n), expected));
        return std::optional<T>(static_cast<T>(*n));
    }
    if (v->is_number_integer())
        return bad(key,
                   json::invalid_value(json::describe_signed(v->get<std::int64_t>()), expected));
    return bad(key, json::invalid_type(json::describe(*v), expected));
}

Call::ArgResult<std::uint32_t> Call::get(const arg::Count32& a) const {
    // required is true, so a successful result always holds a value and dereferencing it is sound.
    auto v = CORVANE_TRY(integer<std::uint32_t>(a.key, 0xFFFFFFFFu, "u32", true));
    return *v;
}

Call::ArgResult<std::optional<std::uint32_t>> Call::get(const arg::OptCount32& a) const {
    return integer<std::uint32_t>(a.key, 0xFFFFFFFFu, "u32", false);
}

Call::ArgResult<std::uint64_t> Call::get(const arg::Id64& a) const {
    auto v = CORVANE_TRY(integer<std::uint64_t>(a.key, UINT64_MAX, "u64", true));
    return *v;
}

Call::ArgResult<std::optional<std::uint64_t>> Call::get(const arg::OptSize& a) const {
    return integer<std::uint64_t>(a.key, UINT64_MAX, "u64", false);
}

// An empty array gives an empty vector; the first bad element ends the read with no partial
// result.
Call::ArgResult<std::vector<std::uint8_t>> Call::get(const arg::Bytes& a) const {
    auto m = CORVANE_TRY(member(a.key));
    if (!m) return bad(a.key, missing(command(), a.key));
    const nlohmann::json& v = *m;
    if (!v.is_array()) return bad(a.key, json::invalid_type(json::describe(v), "a sequence"));
    std::vector<std::uint8_t> out;
    // The reserve counts elements, which matches the output size because each element becomes
    // exactly one byte.
    out.reserve(v.size());
    for (const auto& e : v) {
        if (auto n = non_negative(e)) {
            // Example: [1, 256] fails at 256 with invalid_value "u8", while [1, -2] fails with the
            // signed description of -2.
            if (*n > 255) return bad(a.key, json::invalid_value(json::describe_unsigned(*n), "u8"));
            out.push_back(static_cast<std::uint8_t>(*n));
        } else if (e.is_number_integer()) {
            return bad(a.key,
                       json::invalid_value(json::describe_signed(e.get<std::int64_t>()), "u8"));
        } else {
            return bad(a.key, json::invalid_type(json::describe(e), "u8"));
        }
    }
    return out;
}

}  // namespace corvane::shell
