#include "records/sync_forms.h"

namespace corvane {

std::vector<nlohmann::json> host_entries_to_values(std::vector<HostEntry> hosts) {
    return records_to_values(std::move(hosts));
}

std::vector<nlohmann::json> forward_rules_to_values(std::vector<ForwardRule> rules) {
    return records_to_values(std::move(rules));
}

std::vector<nlohmann::json> snippets_to_values(std::vector<Snippet> snippets) {
    return records_to_values(std::move(snippets));
}

Result<std::vector<HostEntry>> host_entries_from_values(std::vector<nlohmann::json> values) {
    return records_from_values<HostEntry>(std::move(values), read_host_entry);
}

Result<std::vector<ForwardRule>> forward_rules_from_values(std::vector<nlohmann::json> values) {
    return records_from_values<ForwardRule>(std::move(values), read_forward_rule);
}

Result<std::vector<Snippet>> snippets_from_values(std::vector<nlohmann::json> values) {
    return records_from_values<Snippet>(std::move(values), read_snippet);
}

}  // namespace corvane
