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
    d.add({"test_clipboard", CommandMode::Synchronous, TakesState::No, [&doubles](Call& c) {
               auto args = c.read(arg::OptText{"text"});
               if (!args) return;
               auto& [text] = *args;
               if (text) {
                   doubles.set_clipboard(std::move(*text));
                   return c.ok_null();
               }
               auto current = doubles.clipboard();
               c.ok(current ? Json(*current) : Json());
           }});
    d.add({"test_opened", CommandMode::Synchronous, TakesState::No,
           [&doubles](Call& c) { c.ok(Json(doubles.opened())); }});
}

}  // namespace corvane::shell
