#include "commands/commands_local.h"

#include "app/app_state.h"
#include "files/file_read_result.h"
#include "files/grant_store.h"
#include "files/local_copy.h"
#include "files/local_files.h"
#include "files/local_listing.h"
#include "files/local_read.h"
#include "files/local_remove.h"
#include "files/sftp_entry.h"
#include "ipc/file_thread.h"
#include "ipc/listing_answer.h"
#include "ipc/read_answer.h"

namespace corvane::shell {

namespace {

// Local failures are answered with the system's text alone, without the
// "io error: " of a core error's display text.
void answer(Call& c, const Result<void>& done) {
    if (!done) return c.fail(done.error().detail());
    c.ok_null();
}

// The entries' text written straight into the answer, as a remote listing's
// is: a million names cost their text, not a JSON value each first, which
// took seconds before the answer could go.
std::string entries_text(const std::vector<files::SftpEntry>& entries) {
    // An entry's text beside its name and path: the keys, flags, numbers and
    // a permission text; names that need no escapes fit without a regrowth.
    constexpr std::size_t kEntryText = 140;
    std::size_t size = 2;
    for (const auto& e : entries) size += kEntryText + e.name.size() + e.path.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (const auto& e : entries) {
        if (out.size() > 1) out += ',';
        files::append_json(out, e);
    }
    out += ']';
    return out;
}

// A listing whose pieces the transport carries: read a step at a time, each
// step a job of the file thread of its own, so the commands queued
// meanwhile run between them and the page counts the entries as they come.
struct ListJob {
    files::LocalListing listing;
    ListingAnswer answer;
};
constexpr std::size_t kListStep = 4096;

void list_step(std::unique_ptr<ListJob> job) {
    std::vector<files::SftpEntry> entries;
    auto ended = job->listing.next(entries, kListStep);
    if (!ended) return job->answer.fail(ended.error().detail());
    for (const auto& e : entries) job->answer.add(files::piece_entry(e));
    job->answer.batch_done();
    if (*ended) return job->answer.finish();
    post_file_work([job = std::move(job)]() mutable { list_step(std::move(job)); });
}

void list_dir_body(Call& c) {
    auto args = c.read(arg::Path{"path"});
    if (!args) return;
    const std::string& path = std::get<0>(*args);
    if (c.carries_listing()) {
        auto listing = files::LocalListing::open(path);
        if (!listing) return c.fail(listing.error().detail());
        std::string prefix = files::join_local(path, "");
        return list_step(std::make_unique<ListJob>(
            ListJob{std::move(*listing), ListingAnswer(c.take_responder(), std::move(prefix))}));
    }
    auto entries = files::list_local_dir(path);
    if (!entries) return c.fail(entries.error().detail());
    c.ok_text(entries_text(*entries));
}

void home_dir_body(Call& c) {
    auto home = files::local_home_dir();
    if (!home) return c.fail(home.error().detail());
    c.ok(*home);
}

// A read in progress: its bytes go to the page piece by piece (or gather
// into one answer), and each piece is a job of the file thread of its own,
// so the other file commands queued meanwhile run between the pieces.
struct ReadJob {
    files::PieceRead read;
    ReadAnswer answer;
};

void read_piece(std::unique_ptr<ReadJob> job) {
    auto more = job->read.next(job->answer.room(), job->answer.room_left());
    if (!more) return job->answer.fail(more.error().detail());
    job->answer.appended();
    if (*more)
        return post_file_work([job = std::move(job)]() mutable { read_piece(std::move(job)); });
    job->answer.finish(job->read.truncated());
}

template <Result<files::PieceRead> (*Open)(std::string_view, std::uint64_t)>
void read_body(Call& c) {
    auto args = c.read(arg::Path{"path"}, arg::Id64{"maxBytes"});
    if (!args) return;
    auto& [path, max_bytes] = *args;
    auto read = Open(path, max_bytes);
    if (!read) return c.fail(read.error().detail());
    auto job = std::make_unique<ReadJob>(ReadJob{std::move(*read), ReadAnswer(c.take_responder())});
    job->answer.expect(job->read.expected());
    read_piece(std::move(job));
}

void mkdir_body(Call& c) {
    if (auto args = c.read(arg::Path{"path"})) answer(c, files::make_local_dir(std::get<0>(*args)));
}

void rename_body(Call& c) {
    if (auto args = c.read(arg::Path{"from"}, arg::Path{"to"}))
        answer(c, files::rename_local(std::get<0>(*args), std::get<1>(*args)));
}

void remove_body(Call& c) {
    if (auto args = c.read(arg::Path{"path"}))
        answer(c, files::remove_local_path(std::get<0>(*args)));
}

void chmod_body(Call& c) {
    if (auto args = c.read(arg::Path{"path"}, arg::Count32{"mode"}))
        answer(c, files::set_local_permissions(std::get<0>(*args), std::get<1>(*args)));
}

void copy_body(Call& c) {
    if (auto args = c.read(arg::Path{"from"}, arg::Path{"to"}))
        answer(c, files::copy_local_path(std::get<0>(*args), std::get<1>(*args)));
}

// The first call loads the store; nothing is reported as granted here.
void grants_list_body(Call& c) {
    (void)files::grant_store().list(app_state(c).data_dir);
    c.ok(Json::array());
}

void grants_remove_body(Call& c) {
    auto args = c.read(arg::Text{"path"});
    if (!args) return;
    files::grant_store().remove(app_state(c).data_dir, std::get<0>(*args));
    c.ok_null();
}

}  // namespace

void register_local_commands(Dispatcher& d) {
    // Each of them may wait on the disk for long (a copy or a removal of a
    // large tree), so none runs on the main loop.
    constexpr auto S = CommandMode::Synchronous;
    constexpr auto file = RunsOn::FileThread;
    for (auto [name, body] :
         {std::pair{"local_list_dir", &list_dir_body}, std::pair{"local_home_dir", &home_dir_body},
          std::pair{"local_read_file", &read_body<&files::PieceRead::head>},
          std::pair{"local_read_tail", &read_body<&files::PieceRead::tail>},
          std::pair{"local_mkdir", &mkdir_body}, std::pair{"local_rename", &rename_body},
          std::pair{"local_remove", &remove_body}, std::pair{"local_copy", &copy_body},
          std::pair{"local_chmod", &chmod_body}}) {
        d.add({name, S, TakesState::No, body, nullptr, file});
    }
    d.add({"local_grants_list", S, TakesState::Yes, grants_list_body, nullptr, file});
    d.add({"local_grants_remove", S, TakesState::Yes, grants_remove_body, nullptr, file});
}

}  // namespace corvane::shell
