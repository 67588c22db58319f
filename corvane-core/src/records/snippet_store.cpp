#include "records/snippet_store.h"

namespace corvane {

Result<std::vector<Snippet>> load_snippets(const fs::path& dir) {
    return SnippetStore{dir}.list();
}

Result<std::vector<Snippet>> read_snippets(const fs::path& path) {
    return record_store::read<Snippet>(path);
}

Result<void> write_snippets(const fs::path& path, const std::vector<Snippet>& snippets) {
    return record_store::write(path, snippets);
}

}  // namespace corvane
