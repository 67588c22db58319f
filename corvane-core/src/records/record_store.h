#pragma once

// The shared machinery of the record files (hosts, forward rules, snippets):
// a JSON array of records in the data directory, loaded whole on every call
// and replaced whole on every change.
//
// Files are replaced atomically, and every write, and every
// read-modify-write as a whole, holds the file's process-wide lock. Store
// values are plain copyable handles on a folder, so the lock cannot live in
// them; two copies on one folder still serialise. Reads take no lock: a
// rename never shows a half-written file.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_store.h"
#include "json/json_reader.h"
#include "records/records.h"
#include "util/core_error.h"
#include "util/random.h"
#include "util/try.h"

namespace corvane {

namespace fs = std::filesystem;

// Where and how one record type is kept; specialised beside each store:
//   static constexpr const char* file_name;
//   static constexpr mode_t mode;
//   static json::Read<T> read_one(json::Reader&);
template <class T>
struct RecordFile;

namespace record_store {

// The record-file text of a list, or the writer's fault (a text that is
// not valid UTF-8 cannot be written as JSON).
template <class T>
Result<std::string> file_text(const std::vector<T>& records) {
    try {
        return records_file_text(records);
    } catch (const nlohmann::json::exception& e) {
        // The library's text starts with its own "[json.exception...] " tag.
        std::string_view what = e.what();
        if (auto tag_end = what.find("] "); tag_end != std::string_view::npos)
            what.remove_prefix(tag_end + 2);
        return fail(CoreError::json(std::string(what)));
    }
}

template <class T>
Result<std::vector<T>> read(const fs::path& path) {
    auto text = CORVANE_TRY(files::read_text_file(path));
    if (!text) return std::vector<T>{};
    auto list = json::read_document(
        *text, {}, [](json::Reader& r) { return read_list<T>(r, RecordFile<T>::read_one); });
    if (!list) return fail(CoreError::json(list.error().to_string()));
    return std::move(*list);
}

// Writes with the file's lock already held.
template <class T>
Result<void> write_locked(const fs::path& path, const std::vector<T>& records) {
    auto text = CORVANE_TRY(file_text(records));
    return files::write_file_atomic(path, text, RecordFile<T>::mode);
}

// Replaces the whole file, blind to what it held: a malformed file is
// replaced too, which is how a downloaded list supersedes the local one.
template <class T>
Result<void> write(const fs::path& path, const std::vector<T>& records) {
    auto lock = files::lock_path(path);
    return write_locked(path, records);
}

// One read-modify-write under the file's lock. `change` gets the loaded list
// and answers Result<bool>: true writes the list back, false leaves the file
// untouched. A load failure is returned before `change` runs, so a malformed
// file is never rewritten. Answers whether the file was written.
template <class T, class F>
Result<bool> update(const fs::path& path, F&& change) {
    auto lock = files::lock_path(path);
    auto list = CORVANE_TRY(read<T>(path));
    Result<bool> changed = change(list);
    if (!changed || !*changed) return changed;
    CORVANE_TRY(write_locked(path, list));
    return true;
}

}  // namespace record_store

// A record saved with an empty id gets a fresh one; any other id is kept.
template <class T>
void assign_fresh_id(T& record) {
    if (record.id.empty()) record.id = new_uuid_v4();
}

// The first record with this id, byte for byte.
template <class T>
const T* find_by_id(const std::vector<T>& records, std::string_view id) {
    for (const auto& r : records)
        if (r.id == id) return &r;
    return nullptr;
}

// Replace-or-append: the first record with the same id is replaced where it
// stands (later ones stay); with none, the record goes last.
template <class T>
void upsert_by_id(std::vector<T>& records, T record) {
    for (auto& r : records) {
        if (r.id == record.id) {
            r = std::move(record);
            return;
        }
    }
    records.push_back(std::move(record));
}

// Remove-all: drops every record with this id, keeping the others' order.
// Answers how many went.
template <class T>
std::size_t remove_by_id(std::vector<T>& records, std::string_view id) {
    return std::erase_if(records, [&](const T& r) { return r.id == id; });
}

// A handle on one record file in the data directory `dir`.
template <class T>
struct RecordStore {
    fs::path dir;

    fs::path path() const { return dir / RecordFile<T>::file_name; }

    // The stored list in file order; empty when there is no file.
    Result<std::vector<T>> list() const { return record_store::read<T>(path()); }

    // The first record with this id.
    Result<std::optional<T>> find(std::string_view id) const {
        auto records = CORVANE_TRY(list());
        const T* found = find_by_id(records, id);
        if (!found) return std::optional<T>();
        return std::optional<T>(*found);
    }

    // Replace-or-append, giving an empty id a fresh one. Answers the record
    // as saved.
    Result<T> upsert(T record) const {
        assign_fresh_id(record);
        CORVANE_TRY(update([&](std::vector<T>& records) -> Result<bool> {
            upsert_by_id(records, record);
            return true;
        }));
        return record;
    }

    // Remove-all; true when something was removed. Nothing removed writes
    // nothing: a missing file stays missing, a present one keeps its bytes.
    Result<bool> remove(std::string_view id) const {
        return update(
            [&](std::vector<T>& records) -> Result<bool> { return remove_by_id(records, id) > 0; });
    }

    // A read-modify-write of its own (see record_store::update), for changes
    // that must see the list they change, such as a save that checks it.
    template <class F>
    Result<bool> update(F&& change) const {
        return record_store::update<T>(path(), std::forward<F>(change));
    }
};

}  // namespace corvane
