#pragma once

// Port-forward rules in `forwards.json`.

#include <vector>

#include "records/record_store.h"

namespace corvane {

template <>
struct RecordFile<ForwardRule> {
    static constexpr const char* file_name = "forwards.json";
    static constexpr mode_t mode = 0644;
    static json::Read<ForwardRule> read_one(json::Reader& r) { return read_forward_rule(r); }
};

using ForwardStore = RecordStore<ForwardRule>;

}  // namespace corvane
