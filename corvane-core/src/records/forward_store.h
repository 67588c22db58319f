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

Result<std::vector<ForwardRule>> load_forward_rules(const fs::path& dir);
Result<std::vector<ForwardRule>> read_forward_rules(const fs::path& path);
Result<void> write_forward_rules(const fs::path& path, const std::vector<ForwardRule>& rules);

}  // namespace corvane
