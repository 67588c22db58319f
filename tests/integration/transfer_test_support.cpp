/*
 * Builds the progress events a transfer should emit, as JSON text, and runs transfers against one
 * sshd, the commands and a page listener. run_transfer counts a session's progress events and ends
 * before starting a command, waits for one more end, and returns only the events after that count.
 * TransferWorld opens a terminal session when built and listens to its progress, so run, download
 * and upload work on that session.
 */
#include "transfer_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "test_files.h"

namespace corvane::testing {

namespace {

using Json = nlohmann::json;

std::string event_text(std::string_view direction, std::uint64_t transferred, std::uint64_t total,
                       bool done, const std::optional<std::string>& error) {
    // ordered_json keeps keys in the order set, so the dumped text is fixed and expected events
    // compare as strings.
    nlohmann::ordered_json j;
    j["direction"] = direction;
    j["transferred"] = transferred;
    j["total"] = total;
    j["done"] = done;
    j["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
    return j.dump();
}

}  // namespace

std::vector<std::string> chunk_events(std::string_view direction, std::uint64_t size,
                                      std::uint64_t total, std::uint64_t base) {
    std::vector<std::string> out;
    for (std::uint64_t sent = 0; sent < size;) {
        // Each step adds 32,768 and stops at size: for 70,000 bytes the events carry 32,768,
        // 65,536 and 70,000, each plus base; a size of 0 gives none.
        sent = std::min<std::uint64_t>(sent + 32768, size);
        out.push_back(event_text(direction, base + sent, total, false, std::nullopt));
    }
    return out;
}

std::string progress_event(std::string_view direction, std::uint64_t transferred,
                           std::uint64_t total) {
    return event_text(direction, transferred, total, false, std::nullopt);
}

std::string final_event(std::string_view direction, const std::optional<std::string>& error) {
    // A final event always carries 0 for transferred and total.
    return event_text(direction, 0, 0, true, error);
}

bool is_final(const std::string& event) {
    // at throws when "done" is missing, as parse does on text that is not JSON.
    return Json::parse(event).at("done").get<bool>();
}

std::optional<std::string> error_of(const std::string& event) {
    const auto j = Json::parse(event);
    if (!j.at("done").get<bool>()) return "not final";
    if (j.at("error").is_null()) return std::nullopt;
    return j.at("error").get<std::string>();
}

TempDirVariable::TempDirVariable(const std::filesystem::path& dir) {
    // Remembers whether TMPDIR was set at all, so the destructor can unset it rather than leave
    // some other value behind.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    set(dir);
}

TempDirVariable::~TempDirVariable() {
    if (old_) {
        ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

void TempDirVariable::set(const std::filesystem::path& dir) {
    ::setenv("TMPDIR", dir.c_str(), 1);
}

std::vector<std::string> finals(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (is_final(e)) out.push_back(e);
    }
    return out;
}

std::uint64_t open_file_session(CommandWorld& world, const Sshd& sshd, std::uint16_t port) {
    auto host =
        host_on(sshd, "files-" + std::to_string(port), AuthRef::password(), sshd.password());
    // The name passed to host_on includes the port, so each port saves its own host; port 0 keeps
    // the port host_on gives.
    if (port != 0) host.port = port;
    world.save_host(host);
    return world.call("ssh_connect_sftp_host", {{"windowLabel", "main"}, {"hostId", host.id}}).id();
}

TransferWorld::TransferWorld(SshdOptions options) : sshd(std::move(options)) {
    // Members are built in declaration order before this body, so the page listener exists when it
    // starts listening to the new session's progress.
    session = terminal(world, sshd);
    page.listen("sftp-progress:" + std::to_string(session));
}

bool TransferWorld::wait_for_finals(std::uint64_t id, std::size_t count,
                                    std::chrono::milliseconds limit) const {
    // Counts every end the session has had, not new ones: after a second transfer a caller asks
    // for 2.
    return page.wait_for([&] { return page.transfers_ended(id) >= count; }, limit);
}

std::vector<std::string> run_transfer(CommandWorld& world, const PageListener& page,
                                      const std::string& command, Json args,
                                      std::uint64_t events_of, std::chrono::milliseconds limit) {
    if (events_of == 0) {
        // sessionId is preferred over srcSessionId, so relay arguments, which carry only the
        // latter, watch the source session.
        events_of = args.value("sessionId", args.value("srcSessionId", std::uint64_t{0}));
    }
    // Both counts are taken before the command starts, so events it emits at once are kept and
    // earlier transfers' events are left out.
    const auto before = page.progress_count(events_of);
    const auto ended = page.transfers_ended(events_of);
    const auto answer = world.call(command, std::move(args));
    EXPECT_EQ(answer.text(), "ok null") << command;
    // A refused command records a failure and returns no events, without waiting.
    if (!answer.ok) return {};
    EXPECT_TRUE(page.wait_for([&] { return page.transfers_ended(events_of) >= ended + 1; }, limit))
        << command;
    const auto all = page.progress(events_of);
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

std::vector<std::string> TransferWorld::run(const std::string& command, Json args,
                                            std::uint64_t events_of,
                                            std::chrono::milliseconds limit) {
    return run_transfer(world, page, command, std::move(args), events_of, limit);
}

Json transfer_args(std::uint64_t session, const std::string& remote,
                   const std::filesystem::path& local, bool is_dir) {
    return {{"sessionId", session},
            {"remotePath", remote},
            {"localPath", local.string()},
            {"isDir", is_dir}};
}

Json relay_args(std::uint64_t from, const std::string& remote, std::uint64_t to,
                const std::string& target, bool is_dir) {
    return {{"srcSessionId", from},
            {"remotePath", remote},
            {"dstSessionId", to},
            {"dstPath", target},
            {"isDir", is_dir}};
}

Json TransferWorld::download(const std::string& remote_path, const std::string& local_path,
                             bool is_dir) const {
    return transfer_args(session, remote_path, local_path, is_dir);
}

Json TransferWorld::upload(const std::string& local_path, const std::string& remote_path,
                           bool is_dir) const {
    // Both directions use the same keys; only the parameter order of the two wrappers differs.
    return transfer_args(session, remote_path, local_path, is_dir);
}

std::vector<std::string> tree_lines(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const auto relative = e.path().lexically_relative(root).string();
        // is_directory, file_size and sha256_of_file look through a link to what it leads to.
        if (e.is_directory()) {
            out.push_back(relative + " d");
        } else {
            out.push_back(relative + " f " + std::to_string(e.file_size()) + " " +
                          sha256_of_file(e.path()));
        }
    }
    // Sorting removes the iterator's unspecified order, so two trees with the same content give
    // equal lists.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace corvane::testing
