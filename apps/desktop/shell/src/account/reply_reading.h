#pragma once

// The reader shared by the one-member reply records of verification,
// deletion, the inbox and the API keys, by the account-server rules (see account_request.h).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_reading.h"
#include "records/records.h"

namespace corvane::shell {

// A record of the one member `key`, read by `read_value`: the object form,
// or an array of that one value (or of none, when the member is optional;
// a missing optional member leaves `T{}`).
template <class T, class ReadValue>
json::Read<T> read_one_member(json::Reader& r, std::string_view key, std::string_view name,
                              bool required, ReadValue&& read_value) {
    auto k = CORVANE_TRY(r.peek());
    T out{};
    auto field = [&](std::size_t) -> json::Read<void> {
        out = CORVANE_TRY(read_value(r));
        return {};
    };
    const std::string record = "struct " + std::string(name);
    if (k == json::Kind::Object) {
        const std::array<std::string_view, 1> keys{key};
        auto seen = CORVANE_TRY(json::read_members(r, keys, field));
        if (auto missing = json::first_missing(r, keys, seen, required ? 1 : 0))
            return std::unexpected(std::move(*missing));
        return out;
    }
    if (k == json::Kind::Array) {
        CORVANE_TRY(json::read_elements(r, required ? 1 : 0, 1, record + " with 1 element", field));
        return out;
    }
    return std::unexpected(r.wrong_type(record));
}

// A reply whose one member, required, is a list of records.
template <class T>
json::Read<std::vector<T>> read_list_member(json::Reader& r, std::string_view key,
                                            std::string_view name,
                                            json::Read<T> (*read_item)(json::Reader&)) {
    return read_one_member<std::vector<T>>(
        r, key, name, true, [read_item](json::Reader& in) { return read_list<T>(in, read_item); });
}

}  // namespace corvane::shell
