#pragma once

// A command call as a body sees it: its arguments, read in table order with
// the argument kinds' rules and texts, the state its commands share, and the
// answer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ipc/invocation.h"
#include "json/json_reader.h"
#include "util/core_error.h"
#include "util/try.h"

namespace corvane::shell {

// The state shared by the commands that take it. The bridge only carries
// it: the layer that defines the state derives it from this and reads it
// back with its own type (app/app_state.h).
struct CommandState {
    virtual ~CommandState() = default;
};

// An answer channel that whichever thread ends the work answers on.
using SharedResponder = std::shared_ptr<Responder>;

// Argument kinds. Each names its JSON key and reads its value from the
// payload; a failure is the reason that follows "invalid args ...: ".
namespace arg {

// Text: UTF-8 only (a string holding other bytes is refused).
struct Text {
    std::string_view key;
    using type = std::string;
};
// A file name or path: any bytes, as the page got them in a listing
// (json/json_text.h).
struct Path {
    std::string_view key;
    using type = std::string;
};
struct OptText {
    std::string_view key;
    using type = std::optional<std::string>;
};
struct Flag {
    std::string_view key;
    using type = bool;
};
struct Count32 {
    std::string_view key;
    using type = std::uint32_t;
};
struct OptCount32 {
    std::string_view key;
    using type = std::optional<std::uint32_t>;
};
struct Id64 {
    std::string_view key;
    using type = std::uint64_t;
};
struct OptSize {
    std::string_view key;
    using type = std::optional<std::uint64_t>;
};
struct Bytes {
    std::string_view key;
    using type = std::vector<std::uint8_t>;
};
// A record read by its own reader (HostEntry, ForwardRule, ...).
template <class T>
struct Record {
    std::string_view key;
    json::Read<T> (*reader)(json::Reader&);
    using type = T;
};

}  // namespace arg

class Call {
  public:
    Call(Invocation invocation, std::shared_ptr<CommandState> state);
    Call(Call&&) noexcept = default;
    Call& operator=(Call&&) noexcept = default;

    const std::string& command() const { return invocation_.command; }
    const BridgeContext& context() const { return invocation_.context; }
    // The argument payload as sent, for commands that take any JSON value.
    const Payload& payload() const { return invocation_.payload; }
    // The registered state; only for commands that take it.
    CommandState& state() const { return *state_; }
    const std::shared_ptr<CommandState>& shared_state() const { return state_; }
    bool has_state() const { return state_ != nullptr; }

    // Reads the arguments in the order given. On the first failure answers
    // with its text and gives nullopt; later arguments are not read.
    template <class... Specs>
    std::optional<std::tuple<typename Specs::type...>> read(const Specs&... specs);

    // Answers.
    void ok(const Json& result) { invocation_.responder.ok(result); }
    // An answer already written as compact JSON text, passed on as it is
    // (a large byte list never becomes generic JSON values).
    void ok_text(std::string json_text) { invocation_.responder.ok_text(std::move(json_text)); }
    void ok_null() { invocation_.responder.ok(Json()); }
    void fail(std::string_view text) { invocation_.responder.error(text); }
    void fail(const CoreError& e) { invocation_.responder.error(e); }
    bool answered() const { return invocation_.responder.answered(); }
    // Whether the transport carries a listing's pieces (ipc/listing_answer.h).
    bool carries_listing() const { return invocation_.responder.carries_listing(); }
    // Hands the answer channel to whatever finishes the work.
    Responder take_responder() { return std::move(invocation_.responder); }
    // The same, shared, for work that answers from whichever thread ends it.
    SharedResponder share_responder() { return std::make_shared<Responder>(take_responder()); }

    // Single-argument readers; the error is a text error holding the whole
    // "invalid args" text.
    template <class T>
    using ArgResult = Result<T>;
    ArgResult<std::string> get(const arg::Text& a) const;
    ArgResult<std::string> get(const arg::Path& a) const;
    ArgResult<std::optional<std::string>> get(const arg::OptText& a) const;
    ArgResult<bool> get(const arg::Flag& a) const;
    ArgResult<std::uint32_t> get(const arg::Count32& a) const;
    ArgResult<std::optional<std::uint32_t>> get(const arg::OptCount32& a) const;
    ArgResult<std::uint64_t> get(const arg::Id64& a) const;
    ArgResult<std::optional<std::uint64_t>> get(const arg::OptSize& a) const;
    ArgResult<std::vector<std::uint8_t>> get(const arg::Bytes& a) const;
    template <class T>
    ArgResult<T> get(const arg::Record<T>& a) const;

  private:
    // The reason given for a text that is not UTF-8, as the reader gives
    // it for such an escape.
    static constexpr std::string_view kNotUnicode = "invalid unicode code point";
    // Whether a string in `v` holds bytes that are not UTF-8 (only a path
    // argument may).
    static bool holds_bytes(const nlohmann::json& v);
    // The member named `key`, nullptr when absent. Fails for a raw payload.
    ArgResult<const nlohmann::json*> member(std::string_view key) const;
    std::unexpected<CoreError> bad(std::string_view key, std::string_view reason) const;
    template <class T>
    ArgResult<std::optional<T>> integer(std::string_view key, std::uint64_t max,
                                        std::string_view expected, bool required) const;

    Invocation invocation_;
    std::shared_ptr<CommandState> state_;
};

template <class T>
Call::ArgResult<T> Call::get(const arg::Record<T>& a) const {
    auto m = CORVANE_TRY(member(a.key));
    if (!m)
        return bad(a.key, "command " + command() + " missing required key " + std::string(a.key));
    if (holds_bytes(*m)) return bad(a.key, kNotUnicode);
    auto value = json::read_value(*m, a.reader);
    if (!value) return bad(a.key, value.error().to_string());
    return std::move(*value);
}

template <class... Specs>
std::optional<std::tuple<typename Specs::type...>> Call::read(const Specs&... specs) {
    std::tuple<std::optional<typename Specs::type>...> slots;
    auto one = [&](auto& slot, const auto& spec) {
        auto v = get(spec);
        if (!v) {
            fail(v.error());
            return false;
        }
        slot.emplace(std::move(*v));
        return true;
    };
    const bool all = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (one(std::get<I>(slots), specs) && ...);
    }
    (std::index_sequence_for<Specs...>{});
    if (!all) return std::nullopt;
    return std::apply(
        [](auto&... s) { return std::tuple<typename Specs::type...>(std::move(*s)...); }, slots);
}

}  // namespace corvane::shell
