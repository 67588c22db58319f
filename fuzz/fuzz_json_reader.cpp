// Feeds arbitrary bytes to the strict reader through every record reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each input is read under both duplicate-key policies.
    for (auto dup : {corvane::json::Duplicates::Reject, corvane::json::Duplicates::LaterWins}) {
        const corvane::json::Options options{.positions = true, .duplicates = dup};
        auto hosts = corvane::json::read_document(text, options, [](corvane::json::Reader& r) {
            return corvane::read_list<corvane::HostEntry>(r, corvane::read_host_entry);
        });
        // Only host lists are round-tripped; the rule and snippet reads below only have to finish.
        if (hosts) {
            // What we read must write and read back unchanged.
            const std::string again = corvane::records_file_text(*hosts);
            // Reread with default options, so the written text must read without the fuzzed
            // settings.
            auto reread = corvane::json::read_document(again, {}, [](corvane::json::Reader& r) {
                return corvane::read_list<corvane::HostEntry>(r, corvane::read_host_entry);
            });
            // Text that fails to read, or reads to different entries, traps.
            if (!reread || *reread != *hosts) __builtin_trap();
        }
        (void)corvane::json::read_document(text, options, [](corvane::json::Reader& r) {
            return corvane::read_list<corvane::ForwardRule>(r, corvane::read_forward_rule);
        });
        (void)corvane::json::read_document(text, options, [](corvane::json::Reader& r) {
            return corvane::read_list<corvane::Snippet>(r, corvane::read_snippet);
        });
    }
    return 0;
}
