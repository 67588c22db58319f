#pragma once

// Points in time as the sync compares them: whole seconds since the Unix
// epoch and nanoseconds, kept apart (one 64-bit count of nanoseconds would
// not hold every date a server may send). The server's times are read and
// the last sync's time is written here, and record files are dated.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

struct UtcTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;  // below 1e9

    auto operator<=>(const UtcTime&) const = default;
};

// An RFC 3339 date-time: "YYYY-MM-DD", "T" or "t", "hh:mm:ss", an optional
// fraction of any length (digits past the ninth dropped), then "Z", "z" or
// "+hh:mm" / "-hh:mm"; converted to UTC. A leap second (":60") counts as
// the next second.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

// The same instant cut to the 100 ns that file times resolve.
UtcTime to_100ns(UtcTime t);

UtcTime utc_now();

// RFC 3339 in UTC with "+00:00"; a fraction only when there is one, of 3, 6
// or 9 digits, the fewest that hold it.
std::string sync_time_text(UtcTime time);

// The modification time of a file; the epoch when it cannot be read (a
// missing file included).
UtcTime file_time(const std::filesystem::path& path);

}  // namespace corvane::shell
