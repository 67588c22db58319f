#include "files/grant_store.h"

#include <nlohmann/json.hpp>

#include "files/file_store.h"
#include "json/record_reading.h"

namespace corvane::files {

namespace {

using json::Read;
using json::Reader;

constexpr std::array<std::string_view, 2> kKeys = {"path", "bookmark"};

Read<Grant> read_grant(Reader& r) {
    Grant g;
    auto field = [&](std::size_t i) -> Read<void> {
        auto s = CORVANE_TRY(r.string());
        (i == 0 ? g.path : g.bookmark) = std::move(s);
        return {};
    };
    auto kind = CORVANE_TRY(r.peek());
    if (kind == json::Kind::Array) {
        CORVANE_TRY(json::read_elements(r, 2, 2, "a grant of two strings", field));
        return g;
    }
    if (kind != json::Kind::Object) return std::unexpected(r.wrong_type("a grant"));
    auto seen = CORVANE_TRY(json::read_members(r, kKeys, field));
    if (auto missing = json::first_missing(r, kKeys, seen, 2)) return std::unexpected(*missing);
    return g;
}

Read<std::vector<Grant>> read_grants(Reader& r) {
    std::vector<Grant> out;
    CORVANE_TRY(r.array_begin());
    for (;;) {
        if (!CORVANE_TRY(r.has_element())) break;
        out.push_back(CORVANE_TRY(read_grant(r)));
    }
    CORVANE_TRY(r.array_end());
    return out;
}

}  // namespace

std::vector<Grant> load_grants(const std::filesystem::path& data_dir) {
    auto text = read_text_file(data_dir / kGrantsFileName);
    if (!text || !*text) return {};
    auto grants = json::read_document(**text, json::Options{.positions = false}, read_grants);
    if (!grants) return {};
    return std::move(*grants);
}

std::string grants_file_text(const std::vector<Grant>& grants) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& g : grants) list.push_back({{"path", g.path}, {"bookmark", g.bookmark}});
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<Grant>& GrantStore::loaded(const std::filesystem::path& data_dir) {
    if (!grants_ || loaded_from_ != data_dir) {
        grants_ = load_grants(data_dir);
        loaded_from_ = data_dir;
    }
    return *grants_;
}

std::vector<Grant> GrantStore::list(const std::filesystem::path& data_dir) {
    std::lock_guard lock(mu_);
    return loaded(data_dir);
}

void GrantStore::remove(const std::filesystem::path& data_dir, std::string_view path) {
    std::lock_guard lock(mu_);
    auto& grants = loaded(data_dir);
    std::erase_if(grants, [&](const Grant& g) { return g.path == path; });
    // A failed write is not reported; the next change writes the list again.
    const auto file = data_dir / kGrantsFileName;
    if (auto file_lock = lock_path(file))
        (void)write_file_atomic(file, grants_file_text(grants), 0644);
}

GrantStore& grant_store() {
    // Never destroyed: commands may still run while the process exits.
    static auto* store = new GrantStore();
    return *store;
}

}  // namespace corvane::files
