/*
 * Registers the remote file commands, each spawned and given the application state. Every body
 * reads its arguments with `c.read` and returns at once if that fails. It then passes its paths
 * and work to `on_client`, which checks the paths, opens the session's SFTP client and hands the
 * client and a shared responder to the work. Single-request commands answer through
 * `release_and_answer`, which drops the client before it replies. Listings and reads stream to the
 * page through `ListingAnswer` and `ReadAnswer`. Transfers are handed to `spawn_transfer` and
 * answer null at once.
 */
#include "commands/commands_sftp.h"

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "app/app_state.h"
#include "commands/transfer_progress.h"
#include "files/file_read_result.h"
#include "files/local_files.h"
#include "ipc/dispatcher.h"
#include "ipc/listing_answer.h"
#include "ipc/memory_trim.h"
#include "ipc/read_answer.h"
#include "ipc/runtime.h"
#include "sftp/download.h"
#include "sftp/open_sftp.h"
#include "sftp/relay.h"
#include "sftp/remote_listing.h"
#include "sftp/remote_ops.h"
#include "sftp/remote_read.h"
#include "sftp/remote_removal.h"
#include "sftp/sftp_errors.h"
#include "sftp/upload.h"

namespace corvane::shell {

namespace {

using sftp::Completion;
using sftp::SftpClient;
using ClientPtr = std::shared_ptr<SftpClient>;

// The completion of a command's one operation: it lets go of the client
// (the session's shared one) and then answers, `to_json` turning a success
// into the answer.
template <class T, class ToJson>
Completion<T> release_and_answer(ClientPtr client, SharedResponder responder, ToJson to_json) {
    // The completion captures the client, so the client lives until the operation reports back,
    // even when the caller's own copy is gone.
    return [client = std::move(client), responder = std::move(responder),
            to_json = std::move(to_json)](Result<T> result) mutable {
        // Released before either answer, so the page never hears back while this command still
        // holds the session's client.
        client.reset();
        if (!result) return responder->error(result.error());
        if constexpr (std::is_void_v<T>) {
            // For `T = void` there is no value to convert, so `to_json` is called with no argument
            // (`null_answer` here).
            responder->ok(to_json());
        } else {
            responder->ok(to_json(std::move(*result)));
        }
    };
}

// The answer of the commands that only report success: a default `Json`, sent as null.
Json null_answer() {
    return Json();
}

// Checks the paths, takes the session's client and runs `work` on it with
// the responder; every failure before `work` is answered here. A path
// holding a NUL byte is refused before anything is sent.
template <class Work>
void on_client(Call& c, std::uint64_t session_id, std::initializer_list<const std::string*> paths,
               Work work) {
    // Paths are checked in the order given, and the first bad one answers. Callers passing `{}`
    // (home dir and the transfers) get no check here.
    for (const auto* path : paths) {
        if (auto ok = sftp::check_remote_path(*path); !ok) return c.fail(ok.error());
    }
    // Shared so that the open callback and the work's later completions can each hold it; exactly
    // one of them answers.
    auto responder = c.share_responder();
    const AppState& state = app_state(c);
    // A failure to open the client is answered here, and `work` never runs. On success `work` owns
    // both the client and the responder.
    sftp::open_sftp(*state.session_manager, session_id, state.sftp,
                    [responder, work = std::move(work)](Result<ClientPtr> client) mutable {
                        if (!client) return responder->error(client.error());
                        work(std::move(*client), std::move(responder));
                    });
}

// Listings from this many names on give their memory back once answered:
// the allocator would keep the peak of the largest for good.
constexpr std::size_t kTrimAfterNames = 10'000;

// A listing whose pieces the transport carries goes to the page as the
// server's replies arrive.
void list_in_pieces(ClientPtr client, const std::string& path, Responder responder) {
    // Both callbacks hold the answer, so it outlives the listing until the last one has run. The
    // responder is moved into it and answered through it from then on.
    auto answer = std::make_shared<ListingAnswer>(std::move(responder), sftp::entry_path(path, ""));
    sftp::list_remote_batches(
        std::move(client), path, sftp::kMostListed,
        [answer](std::vector<sftp::ListedName>& batch) {
            // Permissions are optional per name. The text is built only when the server sent them,
            // and the view points at the local `permissions`, which lives through the `add` call.
            for (const auto& n : batch) {
                const auto type = sftp::listing_type(n.permissions);
                std::string permissions;
                if (n.permissions) permissions = sftp::permission_text(*n.permissions);
                answer->add(
                    {n.name, type.is_dir, type.is_symlink, n.size, n.mtime,
                     n.permissions ? std::optional<std::string_view>(permissions) : std::nullopt});
            }
            // Marks the end of this batch of the server's replies.
            answer->batch_done();
        },
        [answer](Result<void> listed) {
            // A failure after earlier batches went out is still answered through the same answer
            // as a failure.
            if (!listed) return answer->fail(listed.error());
            answer->finish();
            // The threshold counts names across all batches. For example, 4 batches of 3,000 give
            // 12,000 names, at least 10,000, so a trim is asked for.
            if (answer->count() >= kTrimAfterNames) memory_trim().request();
        });
}

void sftp_list_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"path"});
    if (!args) return;
    auto& [id, path] = *args;
    on_client(c, id, {&path}, [path](ClientPtr client, SharedResponder responder) {
        // The responder is moved out of its shared holder into the piecewise listing. The holder
        // is not used again on this path.
        if (responder->carries_listing())
            return list_in_pieces(std::move(client), path, std::move(*responder));
        // Otherwise every name is gathered first and the listing is sent as one text.
        sftp::list_remote_names(
            std::move(client), path, sftp::kMostListed,
            [path, responder](Result<std::vector<sftp::ListedName>> names) mutable {
                if (!names) return responder->error(names.error());
                // A large listing is written out on the runtime, not on the
                // connection's thread.
                boost::asio::post(
                    runtime(), [path, responder, names = std::move(*names)]() mutable {
                        // Measured before `names` is moved into `listing_json`, after which its
                        // size is no longer available.
                        const bool large = names.size() >= kTrimAfterNames;
                        responder->ok_text(sftp::listing_json(path, std::move(names)));
                        if (large) memory_trim().request();
                    });
            });
    });
}

void sftp_stat_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"path"});
    if (!args) return;
    auto& [id, path] = *args;
    on_client(c, id, {&path}, [path](ClientPtr client, SharedResponder responder) {
        // The client goes both to the request and into its completion; the completion's copy keeps
        // it alive until the answer.
        sftp::stat_remote_path(client, path,
                               release_and_answer<sftp::SftpStat>(
                                   client, std::move(responder),
                                   [](const sftp::SftpStat& s) { return sftp::to_json(s); }));
    });
}

void sftp_home_dir_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"});
    if (!args) return;
    // No path argument, so `on_client` gets an empty list and checks nothing.
    on_client(c, std::get<0>(*args), {}, [](ClientPtr client, SharedResponder responder) {
        sftp::remote_home_dir(client, release_and_answer<std::string>(
                                          client, std::move(responder),
                                          [](const std::string& home) { return Json(home); }));
    });
}

void sftp_chmod_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"path"}, arg::Count32{"mode"});
    if (!args) return;
    auto& [id, path, mode] = *args;
    on_client(c, id, {&path}, [path, mode](ClientPtr client, SharedResponder responder) {
        // `mode` is read as a 32-bit count and passed on unchanged.
        sftp::set_remote_mode(client, path, mode,
                              release_and_answer<void>(client, std::move(responder), null_answer));
    });
}

// The commands that send one request on one path and answer null.
using PathOp = void (*)(const ClientPtr&, const std::string&, Completion<void>);

// The operation is a template argument, so one body serves `sftp_mkdir`, `sftp_remove_file` and
// `sftp_remove_dir`.
template <PathOp op>
void path_command_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"path"});
    if (!args) return;
    auto& [id, path] = *args;
    on_client(c, id, {&path}, [path](ClientPtr client, SharedResponder responder) {
        op(client, path, release_and_answer<void>(client, std::move(responder), null_answer));
    });
}

void sftp_rename_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"from"}, arg::Path{"to"});
    if (!args) return;
    auto& [id, from, to] = *args;
    // `from` is checked before `to`; either one failing answers before the client is opened.
    on_client(c, id, {&from, &to}, [from, to](ClientPtr client, SharedResponder responder) {
        sftp::rename_remote_path(
            client, from, to, release_and_answer<void>(client, std::move(responder), null_answer));
    });
}

// --- transfers ---

// The context a transfer body runs in: its reporter, and a strand of the
// blocking pool for its local file work.
sftp::TransferContext transfer_context(std::unique_ptr<TransferProgressCallback> reporter) {
    // Each transfer gets a context of its own, built around its own reporter.
    return sftp::make_transfer_context(std::move(reporter), transfer_file_executor());
}

// A download or an upload: the session's client moves the entry from the
// path read first to the path read second.
template <class Entry>
void one_way_transfer(Call& c, const char* direction, std::string_view from_key,
                      std::string_view to_key, Entry entry) {
    // The argument keys depend on the direction: a download reads `remotePath` then `localPath`,
    // an upload the reverse. `from` is always the first path read.
    auto args =
        c.read(arg::Id64{"sessionId"}, arg::Path{from_key}, arg::Path{to_key}, arg::Flag{"isDir"});
    if (!args) return;
    auto& [id, from, to, is_dir] = *args;
    on_client(c, id, {},
              [hub = app_state(c).events, direction, entry, id, from, to, is_dir](
                  ClientPtr client, SharedResponder responder) mutable {
                  // Registers the transfer under the session id and direction name. The body runs
                  // later with the reporter and the `done` callback, and `entry` receives
                  // everything by move.
                  spawn_transfer(hub, id, direction,
                                 [entry, client = std::move(client), from = std::move(from),
                                  to = std::move(to), is_dir](auto reporter, auto done) mutable {
                                     entry(std::move(client), std::move(from), std::move(to),
                                           is_dir, transfer_context(std::move(reporter)),
                                           std::move(done));
                                 });
                  // Answers as soon as the transfer is spawned, not when it ends; progress and the
                  // outcome go through the reporter and `done`.
                  responder->ok(Json());
              });
}

void sftp_download_body(Call& c) {
    one_way_transfer(c, "download", "remotePath", "localPath",
                     [](auto... a) { sftp::download_entry(std::move(a)...); });
}

void sftp_upload_body(Call& c) {
    one_way_transfer(c, "upload", "localPath", "remotePath",
                     [](auto... a) { sftp::upload_entry(std::move(a)...); });
}

void sftp_relay_copy_body(Call& c) {
    // Two sessions are involved: the source is read from and the destination is written to.
    auto args = c.read(arg::Id64{"srcSessionId"}, arg::Path{"remotePath"},
                       arg::Id64{"dstSessionId"}, arg::Path{"dstPath"}, arg::Flag{"isDir"});
    if (!args) return;
    auto& [src_id, remote, dst_id, dst_path, is_dir] = *args;
    auto state = shared_app_state(c);
    // The source first; a failure of the destination lets go of the
    // source's client before answering.
    on_client(c, src_id, {},
              [state, src_id, dst_id, remote, dst_path, is_dir](ClientPtr source,
                                                                SharedResponder responder) mutable {
                  // The destination is opened only after the source's client is held, inside the
                  // source's callback.
                  sftp::open_sftp(
                      *state->session_manager, dst_id, state->sftp,
                      [state, src_id, source = std::move(source), remote = std::move(remote),
                       dst_path = std::move(dst_path), is_dir,
                       responder](Result<ClientPtr> destination) mutable {
                          if (!destination) {
                              // Releases the source's client before answering, so a failed relay
                              // keeps neither client.
                              source.reset();
                              return responder->error(destination.error());
                          }
                          // The staging location is derived from the user's temp directory and the
                          // remote path, and handed to `relay_transfer` with both clients.
                          auto staging = sftp::relay_staging(files::user_temp_dir(), remote);
                          // The relay is registered under the source session's id with the
                          // direction `relay`.
                          spawn_transfer(
                              state->events, src_id, "relay",
                              [source = std::move(source), destination = std::move(*destination),
                               remote = std::move(remote), dst_path = std::move(dst_path), is_dir,
                               staging = std::move(staging)](auto reporter, auto done) mutable {
                                  sftp::relay_transfer(
                                      std::move(source), std::move(destination), std::move(remote),
                                      std::move(dst_path), is_dir, std::move(staging),
                                      transfer_context(std::move(reporter)), std::move(done));
                              });
                          // As with one-way transfers, the command answers null once the relay is
                          // spawned.
                          responder->ok(Json());
                      });
              });
}

// The head and tail reads: the client goes to the read, which lets go of
// it before it answers. The bytes go on to the page as the READs return
// (ipc/read_answer.h), on the connection's owner thread.
using ReadOp = void (*)(ClientPtr, std::string, std::uint64_t, sftp::ReadSink, Completion<bool>);

// The read operation is a template argument, so one body serves both the head read and the tail
// read.
template <ReadOp op>
void read_command_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"path"}, arg::Id64{"maxBytes"});
    if (!args) return;
    auto& [id, path, asked] = *args;
    // A head read cut at the cap is marked truncated like any other.
    const std::uint64_t max_bytes = files::capped_read_limit(asked);
    // `max_bytes` is the asked count after `capped_read_limit`; the read op receives it, not the
    // raw argument.
    on_client(c, id, {&path}, [path, max_bytes](ClientPtr client, SharedResponder responder) {
        // The responder is moved out of the shared holder. From here only `ReadAnswer` answers,
        // through `fail` or `finish`.
        auto answer = std::make_shared<ReadAnswer>(std::move(*responder));
        // `expect` hears the byte count the read announces, and `add` takes each piece of bytes as
        // it arrives.
        sftp::ReadSink sink{[answer](std::uint64_t expected) { answer->expect(expected); },
                            [answer](std::span<const std::uint8_t> bytes) { answer->add(bytes); }};
        // A successful completion carries whether the read stopped short, and `finish` passes that
        // flag to the page.
        op(std::move(client), path, max_bytes, std::move(sink), [answer](Result<bool> truncated) {
            if (!truncated) return answer->fail(truncated.error());
            answer->finish(*truncated);
        });
    });
}

void sftp_remove_all_body(Call& c) {
    auto args = c.read(arg::Id64{"sessionId"}, arg::Path{"path"});
    if (!args) return;
    auto& [id, path] = *args;
    on_client(c, id, {&path}, [path](ClientPtr client, SharedResponder responder) {
        // The client is moved into the recursive removal, which owns it from here. The answer does
        // not go through `release_and_answer`.
        sftp::remove_remote_all(std::move(client), path, [responder](Result<void> removed) {
            if (!removed) return responder->error(removed.error());
            responder->ok(null_answer());
        });
    });
}

}  // namespace

void register_sftp_commands(Dispatcher& d) {
    // Every command here is registered with the same mode and state flag.
    constexpr auto A = CommandMode::Spawned;
    constexpr auto state = TakesState::Yes;
    d.add({"sftp_list", A, state, sftp_list_body});
    d.add({"sftp_home_dir", A, state, sftp_home_dir_body});
    d.add({"sftp_stat", A, state, sftp_stat_body});
    d.add({"sftp_read_file", A, state, read_command_body<sftp::read_remote_file>});
    d.add({"sftp_read_tail", A, state, read_command_body<sftp::read_remote_tail>});
    d.add({"sftp_mkdir", A, state, path_command_body<sftp::make_remote_dir>});
    d.add({"sftp_rename", A, state, sftp_rename_body});
    d.add({"sftp_chmod", A, state, sftp_chmod_body});
    d.add({"sftp_remove_file", A, state, path_command_body<sftp::remove_remote_file>});
    d.add({"sftp_remove_dir", A, state, path_command_body<sftp::remove_remote_dir>});
    d.add({"sftp_download", A, state, sftp_download_body});
    d.add({"sftp_upload", A, state, sftp_upload_body});
    d.add({"sftp_relay_copy", A, state, sftp_relay_copy_body});

    d.add({"sftp_remove_all", A, state, sftp_remove_all_body});
}

}  // namespace corvane::shell
