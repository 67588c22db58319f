#pragma once

// The shared machinery of the record files (hosts, forward rules, snippets):
// a JSON array of records in the data directory, loaded whole on every call
// and replaced whole on every change.
//
// Files are replaced atomically, and every write, and every
// read-modify-write as a whole, holds the file's lock, which also holds
// between processes; the read of a read-modify-write is made under it, so a
// save another process made just before is in the list written back. Store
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
#include "util/large_pages.h"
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

// The writer's fault as a value (a text that is not valid UTF-8 cannot be
// written as JSON).
inline CoreError writer_fault(const nlohmann::json::exception& e) {
    // The library's text starts with its own "[json.exception...] " tag.
    std::string_view what = e.what();
    if (auto tag_end = what.find("] "); tag_end != std::string_view::npos)
        what.remove_prefix(tag_end + 2);
    return CoreError::json(std::string(what));
}

// Reads a file's text, handing each record to `each` (taking T&&) as it is
// read.
template <class T, class Each>
Result<void> read_records(std::string_view text, Each&& each) {
    auto read = json::read_document(
        text, {}, [&](json::Reader& r) { return read_each(r, RecordFile<T>::read_one, each); });
    if (!read) return fail(CoreError::json(read.error().to_string()));
    return {};
}

template <class T>
Result<std::vector<T>> read(const fs::path& path) {
    auto text = CORVANE_TRY(files::read_text_file(path));
    std::vector<T> list;
    if (text) {
        CORVANE_TRY(read_records<T>(*text, [&](T&& r) {
            if (list.size() == list.capacity()) grow_into_large_pages(list);
            list.push_back(std::move(r));
        }));
    }
    return list;
}

// The list as compact JSON text, each record passed through `adjust`
// (taking T&) and written out as soon as it is read: a list of hundreds of
// thousands never stands in memory as records.
template <class T, class Adjust>
Result<std::string> list_json(const fs::path& path, Adjust&& adjust) {
    auto text = CORVANE_TRY(files::read_text_file(path));
    if (!text) return std::string("[]");
    std::string out;
    // Records in object form take no more room compact than in the file.
    out.reserve(text->size() + 2);
    advise_large_pages(out);
    out += '[';
    CORVANE_TRY(read_records<T>(*text, [&](T&& record) {
        adjust(record);
        if (out.size() > 1) out += ',';
        append_json(out, record, JsonLayout::Compact);
    }));
    out += ']';
    return out;
}

// How much text is gathered before it goes to the file.
inline constexpr std::size_t kWriteChunk = 1 << 20;

// Writes with the file's lock already held. Records written directly go
// in pieces: the whole text is never built.
template <class T>
Result<void> write_locked(const fs::path& path, const std::vector<T>& records) {
    if constexpr (!DirectlyWritten<T>) {
        std::string text;
        try {
            text = records_file_text(records);
        } catch (const nlohmann::json::exception& e) {
            return fail(writer_fault(e));
        }
        return files::write_file_atomic(path, text, RecordFile<T>::mode);
    } else {
        if (records.empty()) return files::write_file_atomic(path, "[]", RecordFile<T>::mode);
        auto fill = [&](const files::Put& put) -> Result<void> {
            std::string piece = "[";
            piece.reserve(kWriteChunk + kRecordTextGuess);
            bool first = true;
            for (const auto& record : records) {
                try {
                    append_file_element(piece, record, first);
                } catch (const nlohmann::json::exception& e) {
                    return fail(writer_fault(e));
                }
                first = false;
                if (piece.size() >= kWriteChunk) {
                    CORVANE_TRY(put(piece));
                    piece.clear();
                }
            }
            piece += kFileArrayEnd;
            return put(piece);
        };
        return files::write_file_atomic(path, RecordFile<T>::mode, fill);
    }
}

// Replaces the whole file, blind to what it held: a malformed file is
// replaced too, which is how a downloaded list supersedes the local one.
template <class T>
Result<void> write(const fs::path& path, const std::vector<T>& records) {
    auto lock = CORVANE_TRY(files::lock_path(path));
    return write_locked(path, records);
}

// One read-modify-write under the file's lock. `change` gets the loaded list
// and answers Result<bool>: true writes the list back, false leaves the file
// untouched. A load failure is returned before `change` runs, so a malformed
// file is never rewritten. Answers whether the file was written.
template <class T, class F>
Result<bool> update(const fs::path& path, F&& change) {
    auto lock = CORVANE_TRY(files::lock_path(path));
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

    // The stored list as compact JSON text, each record first passed
    // through `adjust` (see record_store::list_json).
    template <class Adjust>
    Result<std::string> list_json(Adjust&& adjust) const {
        return record_store::list_json<T>(path(), std::forward<Adjust>(adjust));
    }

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
