// The main paths against SSH servers of several makes, as one table:
// OpenSSH's sshd (with its default of 10 sessions a connection), dropbear,
// tinysshd and the tests' own server on asyncssh, each against every case.
// The cells call the commands as the page does. The servers are started
// once for the table; every cell works in folders of its own on them. A
// case a server does not offer is skipped with the reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>

#include "commands/commands_keys.h"
#include "forward_test_support.h"
#include "keys/fingerprint.h"
#include "peer_rig.h"
#include "read_answer.h"
#include "test_files.h"
#include "transfer_test_support.h"
#include "trust/known_hosts.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The table's order: `Fleet` stores servers in this order, and `next` wraps around it, so sshd is
// followed by dropbear, then tinysshd, then asyncssh, then sshd again.
constexpr PeerKind kPeers[] = {PeerKind::Sshd, PeerKind::Dropbear, PeerKind::Tinysshd,
                               PeerKind::Asyncssh};

// Every server of the table, with a client key of the table's authorized
// on each (started side by side).
class Fleet {
  public:
    // Each server starts on its own thread so their start-up times overlap. The futures are
    // collected in `kPeers` order, so `peers_` and `keys_` share `index(kind)`. A start that
    // throws rethrows from `get()` and leaves the constructor; `SetUpTestSuite` catches it.
    Fleet() {
        std::vector<std::future<std::unique_ptr<Peer>>> starts;
        for (const auto kind : kPeers) {
            starts.push_back(
                std::async(std::launch::async, [kind] { return std::make_unique<Peer>(kind); }));
        }
        for (auto& s : starts) {
            peers_.push_back(s.get());
            // Each server authorizes its own "matrix" key, so one server's key is refused by the
            // others, which `key_login` relies on.
            keys_.push_back(peers_.back()->client_key("matrix"));
        }
    }

    Peer& at(PeerKind kind) { return *peers_[index(kind)]; }
    const fs::path& key(PeerKind kind) const { return keys_[index(kind)]; }
    const std::vector<std::unique_ptr<Peer>>& all() const { return peers_; }
    // The server after `kind` in the table's order.
    Peer& next(PeerKind kind) { return *peers_[(index(kind) + 1) % peers_.size()]; }
    // The next server after `kind` that forwards ports.
    Peer& next_forwarding(PeerKind kind) {
        // Starting at offset 1 means `kind` itself is never returned. From dropbear the search
        // tries tinysshd, then asyncssh, then sshd. `lacks` yields a reason when the feature is
        // missing, and none when it is offered.
        for (std::size_t i = 1; i < peers_.size(); ++i) {
            Peer& p = *peers_[(index(kind) + i) % peers_.size()];
            if (!p.lacks(PeerFeature::Forwarding)) return p;
        }
        // Throwing here reaches `Cell`'s catch and fails only the current cell.
        throw std::logic_error("no server forwards");
    }

    // What the forward rules lead to.
    TcpService echo{echo_handler};

  private:
    // The position of `kind` in `kPeers`, found by linear search; it indexes both vectors.
    static std::size_t index(PeerKind kind) {
        return static_cast<std::size_t>(std::find(std::begin(kPeers), std::end(kPeers), kind) -
                                        std::begin(kPeers));
    }
    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<fs::path> keys_;
};

Json host_args(const std::string& host_id) {
    return {{"windowLabel", "main"}, {"hostId", host_id}};
}

// An ad hoc connect request to `peer` with `credentials` (a password or a
// key path).
Json request_to(const Peer& peer, Json credentials) {
    // `update` merges the credential keys ("password" or "keyPath") into the request, replacing
    // any key of the same name.
    Json request = {{"host", "127.0.0.1"}, {"port", peer.port()}, {"username", peer.user()}};
    request.update(credentials);
    return {{"windowLabel", "main"}, {"request", request}};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The application with a page and a local scratch folder; every server of
// the fleet is saved as a host (named as the server) that logs in by key.
struct Client {
    // Copies each server's key into the key store under the server's name and saves a host of that
    // name using that key, so a host id, a key id and a peer name are the same string. `terminal`,
    // `files` and the jump cases depend on this.
    explicit Client(Fleet& fleet) {
        fs::create_directories(world.data.path() / "keys");
        for (const auto& peer : fleet.all()) {
            fs::copy_file(fleet.key(peer->kind()), world.data.path() / "keys" / peer->name());
            world.save_host(
                host_at(peer->port(), peer->user(), peer->name(), AuthRef::key(peer->name())));
        }
    }

    // Connects (`command`: ssh_connect_host or ssh_connect_sftp_host) and
    // listens to the session's transfers; 0 when it failed.
    std::uint64_t open(const std::string& command, const std::string& host_id) {
        // Returns 0 on failure, which callers check with `ASSERT_NE(..., 0u)`.
        const auto answer = world.call(command, host_args(host_id));
        EXPECT_TRUE(answer.ok) << command << " " << host_id << ": " << answer.json;
        if (!answer.ok) return 0;
        const auto id = answer.id();
        // Both terminal and file sessions start listening for transfer progress, so `page` counts
        // any transfer on the id from the start.
        page.listen("sftp-progress:" + std::to_string(id));
        return id;
    }
    std::uint64_t terminal(const Peer& peer) { return open("ssh_connect_host", peer.name()); }
    std::uint64_t files(const Peer& peer) { return files(peer.name()); }
    std::uint64_t files(const std::string& host_id) {
        return open("ssh_connect_sftp_host", host_id);
    }

    // Runs a transfer to its end and expects it to succeed.
    void transfer(const std::string& command, Json args, std::string_view direction) {
        // Collects the events of the transfer started by `command`; its last event must be the
        // direction's final one.
        const auto events = run_transfer(world, page, command, std::move(args));
        // A fatal assertion here returns only from this helper; callers wrap the call in
        // `ASSERT_NO_FATAL_FAILURE` to stop the case as well.
        ASSERT_FALSE(events.empty()) << command;
        EXPECT_EQ(events.back(), final_event(direction)) << command;
    }

    // Declared before `page`, which is built from `world.state->events`; members are initialized
    // in declaration order, so this order is required.
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
};

// A small tree: nested folders, an empty one, a dot folder and files of a
// few sizes (one of them empty).
void make_tree(const fs::path& root) {
    // The empty name creates `root` itself; "empty" stays without files, and ".dot" is a hidden
    // folder.
    for (const char* dir : {"", "a", "a/b", "empty", ".dot"}) fs::create_directories(root / dir);
    // Sizes 70000, 1, 40000, 0 and 5 bytes, so the one-byte and empty files test the edge cases.
    const std::pair<const char*, std::size_t> files[] = {
        {"top", 70000}, {"a/one", 1}, {"a/b/deep", 40000}, {"a/zero", 0}, {".dot/hidden", 5}};
    for (const auto& [name, size] : files) write_random_file(root / name, size);
}

// tree_lines, or a line saying the folder is missing.
std::vector<std::string> tree_of(const fs::path& root) {
    // A missing folder gives a one-line result naming it, so the comparison fails with a readable
    // message.
    if (!fs::is_directory(root)) return {root.string() + " is missing"};
    return tree_lines(root);
}

// 0 when the start failed, which callers then check against 0.
std::uint16_t bound_port(const CommandAnswer& started) {
    EXPECT_TRUE(started.ok) << started.json;
    return started.ok ? Json::parse(started.json).at("boundPort").get<std::uint16_t>() : 0;
}

// --- the cases ---

void password_login(Fleet& fleet, Peer& peer) {
    // `GTEST_SKIP` returns only from this function; the cell is recorded as skipped with the
    // reason.
    if (auto why = peer.lacks(PeerFeature::PasswordLogin)) GTEST_SKIP() << *why;
    Client c(fleet);
    // A wrong password must fail before the right one is tried on the same client.
    EXPECT_EQ(
        c.world.call("ssh_connect", request_to(peer, {{"password", "not-the-password"}})).error(),
        "authentication failed");
    const auto adhoc =
        c.world.call("ssh_connect", request_to(peer, {{"password", peer.password()}}));
    ASSERT_TRUE(adhoc.ok) << adhoc.json;
    EXPECT_EQ(c.world.call("ssh_disconnect", {{"sessionId", adhoc.id()}}).text(), "ok null");

    // Then the same login as a saved host with password authentication, for both the terminal and
    // the file command.
    c.world.save_host(
        host_at(peer.port(), peer.user(), "by-password", AuthRef::password(), peer.password()));
    EXPECT_NE(c.open("ssh_connect_host", "by-password"), 0u);
    EXPECT_NE(c.open("ssh_connect_sftp_host", "by-password"), 0u);
}

void key_login(Fleet& fleet, Peer& peer) {
    Client c(fleet);
    const auto adhoc =
        c.world.call("ssh_connect", request_to(peer, {{"keyPath", fleet.key(peer.kind())}}));
    ASSERT_TRUE(adhoc.ok) << adhoc.json;
    // Another server's key is not authorized here.
    const auto other = fleet.key(fleet.next(peer.kind()).kind());
    EXPECT_EQ(c.world.call("ssh_connect", request_to(peer, {{"keyPath", other}})).error(),
              "authentication failed");
    EXPECT_NE(c.terminal(peer), 0u);
    EXPECT_NE(c.files(peer), 0u);
}

// The refusing client and `c` each have their own data folder, so the refusal saves nothing that
// `c` would see, and `c` is asked again.
void first_contact_prompt(Fleet& fleet, Peer& peer) {
    Client refusing(fleet);
    refusing.world.desk.set_policy(PromptDesk::Policy::Reject);
    EXPECT_EQ(refusing.world.call("ssh_connect_host", host_args(peer.name())).error(),
              "ssh error: Unknown server key");

    Client c(fleet);
    ASSERT_NE(c.terminal(peer), 0u);
    const auto queries = c.world.desk.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].host, "127.0.0.1");
    EXPECT_EQ(queries[0].port, peer.port());
    // Every server in the table is expected to present an ed25519 host key.
    EXPECT_EQ(queries[0].key_type, "ssh-ed25519");
    EXPECT_EQ(queries[0].fingerprint_sha256, fingerprint_sha256(peer.host_key()));
    EXPECT_FALSE(queries[0].changed);
    // Accepted once, known from then on.
    EXPECT_NE(c.files(peer), 0u);
    EXPECT_EQ(c.world.desk.count(), 1u);
}

// Records the next server's host key for this host and port, so the real key is seen as changed.
// The rejected attempt and the accepted one each raise a prompt, which makes two queries, both
// marked changed and both showing the real key.
void changed_key_prompt(Fleet& fleet, Peer& peer) {
    Client c(fleet);
    // The server was known by another key.
    ASSERT_TRUE(append_known_host("127.0.0.1", peer.port(), fleet.next(peer.kind()).host_key(),
                                  known_hosts_path(c.world.data.path())));
    c.world.desk.set_policy(PromptDesk::Policy::Reject);
    EXPECT_EQ(c.world.call("ssh_connect_host", host_args(peer.name())).error(),
              "ssh error: Unknown server key");
    c.world.desk.set_policy(PromptDesk::Policy::Accept);
    ASSERT_NE(c.terminal(peer), 0u);
    const auto queries = c.world.desk.queries();
    ASSERT_EQ(queries.size(), 2u);
    for (const auto& q : queries) {
        EXPECT_TRUE(q.changed);
        EXPECT_EQ(q.fingerprint_sha256, fingerprint_sha256(peer.host_key()));
    }
    EXPECT_NE(c.files(peer), 0u);
    EXPECT_EQ(c.world.desk.count(), 2u);
}

// The terminal starts at 24 rows by 80 columns, which `stty size` prints as "24 80". The terminal
// turns each newline into "\r\n". `$((6*7))` proves the shell evaluated the line. After the
// resize, the same command must print "30 100".
void terminal_output_and_resize(Fleet& fleet, Peer& peer) {
    Client c(fleet);
    const auto id = c.terminal(peer);
    ASSERT_NE(id, 0u);
    c.page.listen_session(id);
    const auto write = [&](std::string_view text) {
        EXPECT_EQ(c.world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of(text)}}).text(),
                  "ok null");
    };
    write("stty size; echo $((6*7))\n");
    EXPECT_TRUE(c.page.wait_for_data(id, "24 80\r\n42\r\n")) << c.page.data(id);
    EXPECT_EQ(c.world.call("ssh_resize", {{"sessionId", id}, {"cols", 100u}, {"rows", 30u}}).text(),
              "ok null");
    write("stty size\n");
    EXPECT_TRUE(c.page.wait_for_data(id, "30 100\r\n")) << c.page.data(id);
    // The shell's exit status 3 must reach the page as the "exit:3" event once the session closes.
    write("exit 3\n");
    EXPECT_TRUE(c.page.wait_for_closed(id)) << ::testing::PrintToString(c.page.events(id));
    const auto events = c.page.events(id);
    EXPECT_NE(std::find(events.begin(), events.end(), "exit:3"), events.end())
        << ::testing::PrintToString(events);
}

void sftp_commands(Fleet& fleet, Peer& peer) {
    const auto dir = peer.folder("commands");
    std::ofstream(dir / "a.txt") << "hello";
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "folder" / "inner") << "x";
    peer.give(dir);
    Client c(fleet);
    const auto id = c.files(peer);
    ASSERT_NE(id, 0u);
    const auto at = [&](const std::string& name) { return peer.remote(dir / name); };
    const auto on = [&](const std::string& path) {
        return Json{{"sessionId", id}, {"path", path}};
    };
    const auto ok = [&](const std::string& command, const Json& args) {
        EXPECT_EQ(c.world.call(command, args).text(), "ok null") << command << " " << args.dump();
    };
    const auto names = [&] {
        const auto listing = c.world.call("sftp_list", on(peer.remote(dir)));
        EXPECT_TRUE(listing.ok) << listing.json;
        std::set<std::string> out;
        if (listing.ok) {
            for (const auto& e : Json::parse(listing.json)) out.insert(e.at("name"));
        }
        return out;
    };

    EXPECT_EQ(c.world.call("sftp_home_dir", {{"sessionId", id}}).text(),
              "ok " + Json(peer.sftp_home()).dump());
    const auto listing = c.world.call("sftp_list", on(peer.remote(dir)));
    ASSERT_TRUE(listing.ok) << listing.json;
    std::map<std::string, Json> entries;
    for (const auto& e : Json::parse(listing.json)) entries[e.at("name")] = e;
    // Exactly two entries: "a.txt" and "folder". A listing that included "." or ".." would fail
    // this check.
    ASSERT_EQ(entries.size(), 2u) << listing.json;
    EXPECT_EQ(entries["a.txt"].at("path"), at("a.txt"));
    EXPECT_EQ(entries["a.txt"].at("size"), 5);
    EXPECT_EQ(entries["a.txt"].at("isDir"), false);
    EXPECT_EQ(entries["folder"].at("isDir"), true);

    const auto stat = c.world.call("sftp_stat", on(at("a.txt")));
    ASSERT_TRUE(stat.ok) << stat.json;
    EXPECT_EQ(Json::parse(stat.json).at("size"), 5);
    EXPECT_TRUE(c.world.call("sftp_stat", on(at("missing")))
                    .error()
                    .starts_with("sftp error: No such file"));

    ok("sftp_mkdir", on(at("made")));
    EXPECT_TRUE(fs::is_directory(dir / "made"));
    ok("sftp_rename", {{"sessionId", id}, {"from", at("made")}, {"to", at("moved")}});
    EXPECT_TRUE(fs::is_directory(dir / "moved"));
    // `0600` is an octal literal, 384, and is compared as permission bits after the chmod.
    ok("sftp_chmod", {{"sessionId", id}, {"path", at("a.txt")}, {"mode", 0600}});
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir / "a.txt").permissions()), 0600u);
    ok("sftp_remove_dir", on(at("moved")));
    ok("sftp_remove_file", on(at("a.txt")));
    // After the removals only "folder" is left; "moved" and "a.txt" are gone.
    EXPECT_EQ(names(), std::set<std::string>{"folder"});
}

void file_transfers(Fleet& fleet, Peer& peer) {
    Client c(fleet);
    const auto dir = peer.folder("files");
    const auto source = c.local.path() / "source";
    // 5 MiB plus 3 bytes, so the last chunk is partial for any power-of-two chunk size.
    const auto sha = write_random_file(source, (5u << 20) + 3);
    const auto id = c.files(peer);
    ASSERT_NE(id, 0u);
    // Each transfer is followed by a listing on the same connection.
    const auto list = [&] {
        const auto listing =
            c.world.call("sftp_list", {{"sessionId", id}, {"path", peer.remote(dir)}});
        EXPECT_TRUE(listing.ok) << listing.json;
    };

    ASSERT_NO_FATAL_FAILURE(c.transfer(
        "sftp_upload", transfer_args(id, peer.remote(dir / "up"), source, false), "upload"));
    EXPECT_EQ(sha256_of_file(dir / "up"), sha);
    list();
    const auto back = c.local.path() / "back";
    ASSERT_NO_FATAL_FAILURE(c.transfer(
        "sftp_download", transfer_args(id, peer.remote(dir / "up"), back, false), "download"));
    EXPECT_EQ(sha256_of_file(back), sha);
    list();
    // The viewer's reads of it, whatever read length the server allows.
    for (const auto* command : {"sftp_read_file", "sftp_read_tail"}) {
        // The 6 MiB limit exceeds the file, so both reads must return all of it untruncated.
        const auto answer = c.world.call(
            command,
            {{"sessionId", id}, {"path", peer.remote(dir / "up")}, {"maxBytes", 6u << 20}});
        ASSERT_TRUE(answer.ok) << command << ": " << answer.error();
        const auto read = read_answer(answer.json);
        ASSERT_TRUE(read) << command;
        EXPECT_EQ(sha256_of_text(read->data), sha) << command;
        EXPECT_FALSE(read->truncated) << command;
    }
}

void tree_transfers(Fleet& fleet, Peer& peer) {
    Client c(fleet);
    const auto dir = peer.folder("trees");
    make_tree(c.local.path() / "src");
    // The server gets its own tree of the same shape for the download; `expected` is taken from
    // the local tree.
    make_tree(dir / "src");
    const auto expected = tree_lines(c.local.path() / "src");
    const auto id = c.files(peer);
    ASSERT_NE(id, 0u);

    ASSERT_NO_FATAL_FAILURE(c.transfer(
        "sftp_upload", transfer_args(id, peer.remote(dir / "up"), c.local.path() / "src", true),
        "upload"));
    EXPECT_EQ(tree_of(dir / "up"), expected);
    ASSERT_NO_FATAL_FAILURE(c.transfer(
        "sftp_download", transfer_args(id, peer.remote(dir / "src"), c.local.path() / "down", true),
        "download"));
    EXPECT_EQ(tree_of(c.local.path() / "down"), expected);
}

void relay_to_another_server(Fleet& fleet, Peer& peer) {
    // The copy goes from `peer` to the next server in the table's order, over two separate file
    // sessions on one client.
    Peer& other = fleet.next(peer.kind());
    Client c(fleet);
    const auto dir = peer.folder("relay-out");
    const auto sha = write_random_file(dir / "file", (1u << 20) + 5);
    make_tree(dir / "tree");
    const auto target = other.folder("relay-in");
    const auto from = c.files(peer);
    const auto to = c.files(other);
    ASSERT_NE(from, 0u);
    ASSERT_NE(to, 0u);
    const auto relay = [&](const std::string& name, bool is_dir) {
        return relay_args(from, peer.remote(dir / name), to, other.remote(target / name), is_dir);
    };

    ASSERT_NO_FATAL_FAILURE(c.transfer("sftp_relay_copy", relay("file", false), "relay"));
    EXPECT_EQ(sha256_of_file(target / "file"), sha);
    ASSERT_NO_FATAL_FAILURE(c.transfer("sftp_relay_copy", relay("tree", true), "relay"));
    EXPECT_EQ(tree_of(target / "tree"), tree_lines(dir / "tree"));
}

// As the file view downloads 12 selected files to a folder: every command
// answers when its transfer starts, and all of them run at once on the
// view's connection.
void concurrent_downloads(Fleet& fleet, Peer& peer) {
    // The twelve commands are dispatched without waiting for one another. `box` collects their
    // answers, and each answer must come when its transfer starts, not when it ends.
    constexpr int kFiles = 12;
    Client c(fleet);
    const auto dir = peer.folder("many");
    std::vector<std::string> shas;
    for (int i = 0; i < kFiles; ++i) {
        // Sizes differ, so a mix-up shows.
        shas.push_back(write_random_file(dir / std::to_string(i), 100000 + 1001 * i));
    }
    const auto id = c.files(peer);
    ASSERT_NE(id, 0u);
    AnswerBox box;
    for (int i = 0; i < kFiles; ++i) {
        const auto name = std::to_string(i);
        c.world.dispatch("sftp_download",
                         transfer_args(id, peer.remote(dir / name), c.local.path() / name, false),
                         box);
    }
    ASSERT_TRUE(box.wait(kFiles));
    const auto answers = box.answers();
    for (const auto& a : answers) EXPECT_EQ(a.text(), "ok null");
    // Only transfers that started will end, so the wait is for as many endings as there were
    // successful answers.
    const auto started = static_cast<std::size_t>(
        std::count_if(answers.begin(), answers.end(), [](const CommandAnswer& a) { return a.ok; }));
    // Waits up to 120 s until every started transfer has ended; only then are the final events and
    // hashes checked.
    ASSERT_TRUE(c.page.wait_for([&] { return c.page.transfers_ended(id) >= started; }, 120s));
    for (const auto& e : finals(c.page.progress(id))) EXPECT_EQ(e, final_event("download"));
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(sha256_of_file(c.local.path() / std::to_string(i)), shas[i]) << i;
    }
}

// Data through a running rule, both ways: a megabyte out to the echo
// service and back.
void forward(Fleet& fleet, Peer& peer, ForwardRule rule) {
    if (auto why = peer.lacks(PeerFeature::Forwarding)) GTEST_SKIP() << *why;
    Client c(fleet);
    c.page.listen("forward-status");
    c.world.save_rule(rule);
    const auto port = bound_port(c.world.call("forward_start", {{"id", rule.id}}));
    ASSERT_NE(port, 0);
    // Two connections through one running rule, each sending 1 MiB with its own seed, so data
    // mixed up between them would fail `intact`.
    for (std::uint64_t seed : {1, 2}) {
        const UniqueFd client = dial(port);
        ASSERT_TRUE(client);
        const auto check = round_trip(client.get(), seed, 1u << 20);
        EXPECT_EQ(check.count(), 1u << 20);
        EXPECT_TRUE(check.intact());
    }
    EXPECT_EQ(c.world.call("forward_stop", {{"id", rule.id}}).text(), "ok null");
}

void local_forward(Fleet& fleet, Peer& peer) {
    forward(fleet, peer, local_rule("local", peer.name(), fleet.echo.port()));
}

void remote_forward(Fleet& fleet, Peer& peer) {
    forward(fleet, peer,
            remote_rule("remote", peer.name(), fleet.echo.port(), "127.0.0.1", free_port()));
}

void keys_deploy_and_login(Fleet& fleet, Peer& peer) {
    Client c(fleet);
    // Adds the key commands to this client's dispatcher before `keys_generate` and `keys_deploy`
    // are called.
    shell::register_key_commands(c.world.dispatcher);
    const auto made = c.world.call("keys_generate", {{"name", "deployed"}, {"kind", "ed25519"}});
    ASSERT_TRUE(made.ok) << made.json;
    const auto key = Json::parse(made.json);
    const std::string key_id = key.at("id");
    const std::string line = key.at("publicKeyOpenssh");

    // The deploy goes through the saved host named as the server, which still logs in with the
    // table's key.
    EXPECT_EQ(c.world.call("keys_deploy", {{"hostId", peer.name()}, {"keyId", key_id}}).text(),
              "ok null");
    const std::string authorized = read_text(peer.home() / ".ssh" / "authorized_keys");
    // The new public key must appear as a whole line in the server's authorized_keys file.
    EXPECT_NE(authorized.find(line + "\n"), std::string::npos) << authorized;

    c.world.save_host(host_at(peer.port(), peer.user(), "deployed", AuthRef::key(key_id)));
    EXPECT_NE(c.open("ssh_connect_host", "deployed"), 0u);
}

// A terminal on `target` reached through `jump`, and a file session by the
// same route.
void through_jump(Fleet& fleet, Peer& jump, Peer& target) {
    const auto dir = target.folder("via-jump");
    std::ofstream(dir / "file") << "far";
    Client c(fleet);
    auto far = host_at(target.port(), target.user(), "far", AuthRef::key(target.name()));
    // Names the saved jump host; the Client constructor saved it under the server's name.
    far.jump_host_id = jump.name();
    c.world.save_host(far);
    const auto id = c.open("ssh_connect_host", "far");
    ASSERT_NE(id, 0u);
    c.page.listen_session(id);
    EXPECT_EQ(
        c.world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of("echo via-$((40+2))\n")}})
            .text(),
        "ok null");
    // "via-42" appears only if the far shell expanded `$((40+2))`.
    EXPECT_TRUE(c.page.wait_for_data(id, "via-42")) << c.page.data(id);
    // A fresh client is asked once for the jump server's key and once for the target's.
    EXPECT_EQ(c.world.desk.count(), 2u);

    const auto files = c.files(far.id);
    ASSERT_NE(files, 0u);
    const auto listing =
        c.world.call("sftp_list", {{"sessionId", files}, {"path", target.remote(dir)}});
    ASSERT_TRUE(listing.ok) << listing.json;
    const auto entries = Json::parse(listing.json);
    ASSERT_EQ(entries.size(), 1u) << listing.json;
    EXPECT_EQ(entries[0].at("name"), "file");
    for (const auto session : {id, files}) {
        EXPECT_EQ(c.world.call("ssh_disconnect", {{"sessionId", session}}).text(), "ok null");
    }
}

void jump_to(Fleet& fleet, Peer& peer) {
    // `peer` is the target, and the jump is the next server that forwards, so even a server
    // without forwarding is tested as a target.
    through_jump(fleet, fleet.next_forwarding(peer.kind()), peer);
}

void jump_through(Fleet& fleet, Peer& peer) {
    // Here `peer` carries the traffic, so it must forward; the target is the next server in the
    // table's order.
    if (auto why = peer.lacks(PeerFeature::Forwarding)) GTEST_SKIP() << *why;
    through_jump(fleet, peer, fleet.next(peer.kind()));
}

// --- the table ---

struct Case {
    const char* name;
    // Each case runs against one server using the shared fleet; a skip or fatal failure inside it
    // returns only from this function.
    void (*run)(Fleet&, Peer&);
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Fifteen cases; combined with four servers, the table has 60 cells.
const Case kCases[] = {
    {"password_login", password_login},
    {"key_login", key_login},
    {"first_contact_prompt", first_contact_prompt},
    {"changed_key_prompt", changed_key_prompt},
    {"terminal_output_and_resize", terminal_output_and_resize},
    {"sftp_commands", sftp_commands},
    {"file_transfers", file_transfers},
    {"tree_transfers", tree_transfers},
    {"relay_to_another_server", relay_to_another_server},
    {"concurrent_downloads", concurrent_downloads},
    {"local_forward", local_forward},
    {"remote_forward", remote_forward},
    {"keys_deploy_and_login", keys_deploy_and_login},
    {"jump_to", jump_to},
    {"jump_through", jump_through},
};

class PeerMatrix : public ::testing::TestWithParam<std::tuple<PeerKind, Case>> {
  public:
    // Starts the servers once for the whole suite. An exception is stored rather than thrown, so
    // every cell fails with the start error instead of the suite aborting.
    static void SetUpTestSuite() {
        try {
            fleet_ = std::make_unique<Fleet>();
        } catch (const std::exception& e) {
            start_error_ = e.what();
        }
    }
    // Stops all the servers after the last cell.
    static void TearDownTestSuite() { fleet_.reset(); }

  protected:
    static std::unique_ptr<Fleet> fleet_;
    static std::string start_error_;
};

std::unique_ptr<Fleet> PeerMatrix::fleet_;
std::string PeerMatrix::start_error_;

TEST_P(PeerMatrix, Cell) {
    // Without a fleet, each cell fails here with the stored start error.
    ASSERT_NE(fleet_, nullptr) << "the servers did not start: " << start_error_;
    const auto& [kind, cell] = GetParam();
    std::vector<std::size_t> logged;
    // Records each server's log length before the cell, so only what is logged during it is
    // reported.
    for (const auto& p : fleet_->all()) logged.push_back(p->log().size());
    try {
        cell.run(*fleet_, fleet_->at(kind));
    } catch (const std::exception& e) {
        // An exception from a case becomes a failure of this cell alone; the remaining cells still
        // run.
        ADD_FAILURE() << "threw: " << e.what();
    }
    if (!HasFailure()) return;
    // What the servers logged meanwhile.
    for (std::size_t i = 0; i < logged.size(); ++i) {
        const auto& p = *fleet_->all()[i];
        const auto text = p.log();
        // Reports only the new tail: a log of 1200 bytes before and 1500 after yields its last 300
        // bytes.
        if (text.size() > logged[i])
            ADD_FAILURE() << p.name() << " logged:\n" << text.substr(logged[i]);
    }
}

// `Combine` gives every pair of server and case. Each cell is named from the server's `peer_name`
// and the case name joined by "_".
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerMatrix, ::testing::Combine(::testing::ValuesIn(kPeers), ::testing::ValuesIn(kCases)),
    [](const auto& param_info) {
        return peer_name(std::get<0>(param_info.param)) + "_" + std::get<1>(param_info.param).name;
    });

}  // namespace
}  // namespace corvane::testing
