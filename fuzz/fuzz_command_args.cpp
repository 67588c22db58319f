// Feeds arbitrary argument objects to a command that reads every argument
// kind; each call must be answered exactly once.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ipc/dispatcher.h"
#include "records/records.h"

using namespace corvane;
using namespace corvane::shell;

namespace {
// Created on first use and never deleted, so every run reuses the same two registered commands.
Dispatcher& dispatcher() {
    static Dispatcher* d = [] {
        auto* dd = new Dispatcher;
        dd->add({"all_kinds", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                     auto args = c.read(arg::Id64{"sessionId"}, arg::OptText{"note"},
                                        arg::OptCount32{"limit"}, arg::OptSize{"rsaBits"},
                                        arg::Record<HostEntry>{"entry", read_host_entry});
                     // Answered here only when every read succeeds; given the single-answer check
                     // below, a failed read must answer on its own and never in addition to this.
                     if (args) c.ok_null();
                 }});
        // Reads the bytes first and adds a flag, a required count and two other record kinds, so
        // the payload is also read in another order and against kinds the first command lacks.
        dd->add({"bytes_first", CommandMode::Synchronous, TakesState::No, [](Call& c) {
                     auto args =
                         c.read(arg::Bytes{"data"}, arg::Flag{"isDir"}, arg::Count32{"mode"},
                                arg::Record<ForwardRule>{"rule", read_forward_rule},
                                arg::Record<Snippet>{"snippet", read_snippet});
                     if (args) c.ok_null();
                 }});
        return dd;
    }();
    return *d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // With no callback and no exceptions, bad JSON comes back discarded and the input is skipped.
    auto payload = nlohmann::json::parse(text, nullptr, false);
    if (payload.is_discarded()) return 0;
    // The same payload, of any JSON type, goes to both commands.
    for (const char* name : {"all_kinds", "bytes_first"}) {
        int answers = 0;
        Responder r([&](bool, std::string) { ++answers; });
        dispatcher().dispatch_command(Invocation{name, payload, std::move(r), {}});
        // No answer and a second answer both trap.
        if (answers != 1) __builtin_trap();
    }
    return 0;
}
