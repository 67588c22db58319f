#include "records/forward_store.h"

namespace corvane {

Result<std::vector<ForwardRule>> load_forward_rules(const fs::path& dir) {
    return ForwardStore{dir}.list();
}

Result<std::vector<ForwardRule>> read_forward_rules(const fs::path& path) {
    return record_store::read<ForwardRule>(path);
}

Result<void> write_forward_rules(const fs::path& path, const std::vector<ForwardRule>& rules) {
    return record_store::write(path, rules);
}

}  // namespace corvane
