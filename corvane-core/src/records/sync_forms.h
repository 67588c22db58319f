#pragma once

// Records as the generic JSON values exchanged with the account server.
// A value holds exactly the members of the record's file form; being a
// generic value, its object members are ordered by key. A hosts value
// carries the stored password, since the server keeps the hosts whole.

#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "records/records.h"
#include "util/core_error.h"

namespace corvane {

// The generic value of one record's file form (usable for any record type
// with a `to_json`).
template <class T>
nlohmann::json record_value(const T& record) {
    return nlohmann::json(to_json(record));
}

template <class T>
std::vector<nlohmann::json> records_to_values(std::vector<T> records) {
    std::vector<nlohmann::json> values;
    values.reserve(records.size());
    for (const auto& r : records) values.push_back(record_value(r));
    return values;
}

// Reads each value with `read_one`, in order. The first rejected value fails
// the whole list with the reader's description as a text error (no
// position: the values were parsed already). A key given twice in the
// payload was settled by the parse, the later value winning.
template <class T, class F>
Result<std::vector<T>> records_from_values(std::vector<nlohmann::json> values, F&& read_one) {
    std::vector<T> records;
    records.reserve(values.size());
    for (const auto& v : values) {
        auto record = json::read_value(v, read_one);
        if (!record) return fail(json::core_error(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

std::vector<nlohmann::json> host_entries_to_values(std::vector<HostEntry> hosts);
std::vector<nlohmann::json> forward_rules_to_values(std::vector<ForwardRule> rules);
std::vector<nlohmann::json> snippets_to_values(std::vector<Snippet> snippets);

Result<std::vector<HostEntry>> host_entries_from_values(std::vector<nlohmann::json> values);
Result<std::vector<ForwardRule>> forward_rules_from_values(std::vector<nlohmann::json> values);
Result<std::vector<Snippet>> snippets_from_values(std::vector<nlohmann::json> values);

}  // namespace corvane
