#include "platform/test_commands.h"

#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/plugins.h"
#include "json/json_text.h"
#include "json/record_reading.h"
#include "records/records.h"

namespace corvane::shell {

namespace {

// A list of paths or nulls.
json::Read<std::vector<std::optional<std::string>>> read_answers(json::Reader& r) {
    return read_list<std::optional<std::string>>(r, json::optional_string);
}

const nlohmann::json* payload_member(const Call& c, const char* key) {
    const auto* j = std::get_if<nlohmann::json>(&c.payload());
    if (!j || !j->is_object()) return nullptr;
    auto it = j->find(key);
    return it == j->end() ? nullptr : &*it;
}

// The most the clipboard double holds.
constexpr std::uint64_t kMaxClipboardText = 1u << 30;

}  // namespace

void register_test_commands(Dispatcher& d, EventHub& hub, TestPlugins& doubles) {
    d.add({"test_emit", CommandMode::Synchronous, TakesState::No, [&hub](Call& c) {
               auto args = c.read(arg::Text{"event"});
               if (!args) return;
               const auto* payload = payload_member(c, "payload");
               const std::string text = payload ? json::write_compact(*payload) : "null";
               if (!hub.emit(std::get<0>(*args), text)) return c.fail("invalid event name");
               c.ok_null();
           }});
    d.add({"test_dialog_answers", CommandMode::Synchronous, TakesState::No, [&doubles](Call& c) {
               auto args = c.read(
                   arg::Record<std::vector<std::optional<std::string>>>{"answers", read_answers});
               if (!args) return;
               doubles.queue_dialog_answers(std::move(std::get<0>(*args)));
               c.ok_null();
           }});
    // The clipboard double's text, `repeat` times over when given: a text
    // larger than a page's message can hold.
    d.add({"test_clipboard", CommandMode::Synchronous, TakesState::No, [&doubles](Call& c) {
               auto args = c.read(arg::OptText{"text"}, arg::OptCount32{"repeat"});
               if (!args) return;
               auto& [text, repeat] = *args;
               if (text) {
                   const std::uint64_t size = std::uint64_t{text->size()} * repeat.value_or(1);
                   if (size > kMaxClipboardText) return c.fail("clipboard text too large");
                   std::string whole;
                   whole.reserve(size);
                   for (std::uint32_t i = 0; i < repeat.value_or(1); ++i) whole += *text;
                   doubles.set_clipboard(std::move(whole));
                   return c.ok_null();
               }
               auto current = doubles.clipboard();
               c.ok(current ? Json(*current) : Json());
           }});
    d.add({"test_opened", CommandMode::Synchronous, TakesState::No,
           [&doubles](Call& c) { c.ok(Json(doubles.opened())); }});
}

}  // namespace corvane::shell
