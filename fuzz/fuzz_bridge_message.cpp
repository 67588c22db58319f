// Feeds raw page messages to the bridge, from the frame's text to the
// dispatch: nesting, size, id and argument forms. Whatever arrives, no
// value deeper than the limit is built, a call or an answerable message is
// answered exactly once with a JSON message carrying its id, and anything
// else gets no answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/bridge.h"
#include "ipc/dispatcher.h"
#include "ipc/event_hub.h"
#include "ipc/plugins.h"
#include "records/records.h"
#include "ssh/connect_request.h"

using namespace corvane;
using namespace corvane::shell;

namespace {

struct World {
    EventHub hub;
    Dispatcher dispatcher;
    TestPlugins plugins;
    BridgeHost host{hub, dispatcher, [](std::move_only_function<void()> f) { f(); }};
    std::string label = hub.open_window({});

    World() {
        register_plugin_commands(dispatcher, plugins, {"corvane", "com.corvane.app", "1.0"});
        dispatcher.add({"all_kinds", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                            auto args = c.read(arg::Id64{"sessionId"}, arg::OptText{"note"},
                                               arg::Bytes{"data"}, arg::OptCount32{"limit"},
                                               arg::Record<HostEntry>{"entry", read_host_entry});
                            if (args) c.ok_null();
                        }});
        dispatcher.add({"connect", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                            auto args = c.read(
                                arg::Text{"windowLabel"},
                                arg::Record<ConnectRequest>{"request", read_connect_request});
                            if (args) c.ok_null();
                        }});
    }
};

World& world() {
    static World* w = new World;
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int replies = 0;
    const Handled handled =
        handle_page_message(w.host, w.label, text, {[&](std::string m) {
                                ++replies;
                                const auto reply = nlohmann::json::parse(m, nullptr, false);
                                if (reply.is_discarded() || !reply.contains("id")) __builtin_trap();
                            }});
    const bool answers = handled.kind == PageMessage::Call || handled.kind == PageMessage::Answered;
    if (replies != (answers ? 1 : 0)) __builtin_trap();
    w.hub.unlisten_all(w.label);
    while (!w.hub.next_batch(w.label).empty()) {
    }
    return 0;
}
