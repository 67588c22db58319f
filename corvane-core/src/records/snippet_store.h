#pragma once

// Command snippets in `snippets.json`.

#include <vector>

#include "records/record_store.h"

namespace corvane {

template <>
struct RecordFile<Snippet> {
    static constexpr const char* file_name = "snippets.json";
    static constexpr mode_t mode = 0644;
    static json::Read<Snippet> read_one(json::Reader& r) { return read_snippet(r); }
};

using SnippetStore = RecordStore<Snippet>;

}  // namespace corvane
