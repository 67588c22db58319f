// The faults found against SSH servers other than OpenSSH's sshd, each
// against a server that showed it: tinysshd allows one session channel per
// connection and never answers a `tcpip-forward`; dropbear ends the whole
// connection for a message on a channel it has closed (sshd only logs it);
// a server strict about the algorithm a public-key request names, that
// sends its "server-sig-algs" only just before its service accept, or not
// at all (the tests' own, made so).

#include <gtest/gtest.h>

#include <fstream>

#include "forward_test_support.h"
#include "peer_rig.h"
#include "test_files.h"
#include "transfer_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;

// A saved host on `peer`: a client key of its own in the world's key store
// under `id`, or its password.
void save_peer_host(CommandWorld& world, const Peer& peer, const std::string& id, bool with_key) {
    HostEntry h;
    h.id = h.name = id;
    h.host = "127.0.0.1";
    h.port = peer.port();
    h.username = peer.user();
    if (with_key) {
        std::filesystem::create_directories(world.data.path() / "keys");
        std::filesystem::copy_file(peer.client_key(id), world.data.path() / "keys" / id);
        h.auth = AuthRef::key(id);
    } else {
        h.password = peer.password();
    }
    world.save_host(h);
}

// A login to `peer` as its test user.
ConnectTarget peer_login(const Peer& peer, Credentials credentials) {
    ConnectTarget target;
    target.host = "127.0.0.1";
    target.port = peer.port();
    target.username = peer.user();
    target.credentials = std::move(credentials);
    return target;
}

std::size_t log_count(const Peer& peer, std::string_view needle) {
    const std::string log = peer.log();
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

std::uint64_t file_session(CommandWorld& world, const std::string& host_id) {
    const auto answer =
        world.call("ssh_connect_sftp_host", {{"windowLabel", "main"}, {"hostId", host_id}});
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? answer.id() : 0;
}

// Runs one transfer to its final event; the final event.
std::string run_transfer(CommandWorld& world, PageListener& page, std::uint64_t id,
                         const std::string& direction, const std::string& from,
                         const std::string& to) {
    const auto before = page.transfers_ended(id);
    const auto answer =
        world.call("sftp_" + direction, direction == "upload" ? transfer_args(id, to, from)
                                                              : transfer_args(id, from, to));
    if (!answer.ok) return answer.text();
    if (!page.wait_for([&] { return page.transfers_ended(id) > before; }, 300s)) return "no end";
    return finals(page.progress(id)).back();
}

// --- one session channel per connection ---

TEST(Tinysshd, OneConnectionListsStatsAndTransfersBothWays) {
    Peer tiny(PeerKind::Tinysshd);
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
    const auto folder = tiny.folder("peer-tiny");
    std::ofstream(folder / "a") << "alpha";
    tiny.give(folder / "a");
    const auto at = [&](const std::string& name) { return tiny.remote(folder / name); };
    const auto sha = write_random_file(local.path() / "up", 10u << 20);
    save_peer_host(world, tiny, "tiny", true);
    const auto id = file_session(world, "tiny");
    ASSERT_NE(id, 0u);
    page.listen("sftp-progress:" + std::to_string(id));

    const auto listing =
        world.call("sftp_list", {{"sessionId", id}, {"path", tiny.remote(folder)}});
    ASSERT_TRUE(listing.ok) << listing.json;
    ASSERT_EQ(Json::parse(listing.json).size(), 1u);
    EXPECT_EQ(Json::parse(listing.json)[0].at("name"), "a");
    const auto stat = world.call("sftp_stat", {{"sessionId", id}, {"path", at("a")}});
    ASSERT_TRUE(stat.ok) << stat.json;
    EXPECT_EQ(Json::parse(stat.json).at("size"), 5);

    EXPECT_EQ(run_transfer(world, page, id, "upload", (local.path() / "up").string(), at("up")),
              final_event("upload"));
    EXPECT_EQ(run_transfer(world, page, id, "download", at("up"), (local.path() / "down").string()),
              final_event("download"));
    EXPECT_EQ(sha256_of_file(folder / "up"), sha);
    EXPECT_EQ(sha256_of_file(local.path() / "down"), sha);
    EXPECT_TRUE(world.call("sftp_home_dir", {{"sessionId", id}}).ok);
}

// --- a request that is never answered ---

TEST(Tinysshd, ARemoteRuleIsAnsweredWithinTheLimit) {
    Peer tiny(PeerKind::Tinysshd);
    TcpService echo(echo_handler);
    // Ten times a handshake's time on a busy machine; the answer's text
    // tells that the limit ended the wait.
    CommandWorld world({.connect_timeout = 5s});
    save_peer_host(world, tiny, "tiny", true);
    world.save_rule(remote_rule("r", "tiny", echo.port()));
    const auto answer = world.call("forward_start", {{"id", "r"}}, 60s);
    EXPECT_EQ(answer.text(), "err " + Json("ssh error: timed out waiting for the server").dump());
    EXPECT_EQ(world.call("forward_status", Json::object()).json, "[]");
}

// --- the algorithm a public-key request names ---

// The tests' own server refuses a request whose named algorithm is not the
// one its signature was made with, as strict servers do. Told the list
// "server-sig-algs", an RSA key signs with rsa-sha2-512, also when the list
// comes just before the answer to the client's service request (libssh
// named the algorithm before that request and signed after it); told no
// list (in an extension message without it, or with none at all), with
// ssh-rsa, as OpenSSH's client does where ssh-rsa is allowed.
struct SigAlgsCase {
    const char* name;
    ExtInfo ext_info;
    const char* rsa;  // what an RSA key's request names and signs with
};

void PrintTo(const SigAlgsCase& c, std::ostream* os) {
    *os << c.name;
}

class NamedAlgorithm : public ::testing::TestWithParam<SigAlgsCase> {};

TEST_P(NamedAlgorithm, IsTheOneThatSignedForEveryKeyType) {
    const auto& row = GetParam();
    Peer server(PeerKind::Asyncssh, row.ext_info);
    TempDir data;
    PromptDesk desk;
    SessionManager manager{data.path(), desk.callback()};
    const auto requests = [&] { return log_count(server, "public key request names"); };
    const struct {
        const char* type;
        const char* algorithm;
    } keys[] = {{"rsa", row.rsa}, {"ecdsa", "ecdsa-sha2-nistp256"}, {"ed25519", "ssh-ed25519"}};
    std::size_t sent = 0;
    std::filesystem::path rsa_key;
    for (const auto& k : keys) {
        SCOPED_TRACE(k.type);
        const auto key = server.client_key(k.type, k.type);
        if (rsa_key.empty()) rsa_key = key;
        auto r = connect_now(manager, peer_login(server, Credentials::key(key)));
        EXPECT_TRUE(r) << error_text(r) << "\n" << server.log();
        const std::string both = std::string(k.algorithm) + ", signed with " + k.algorithm;
        EXPECT_EQ(log_count(server, "names " + both), 1u) << server.log();
        EXPECT_EQ(requests(), ++sent);
    }

    // Once the server knows the key no more: refused after one request.
    std::ofstream(server.home() / ".ssh" / "authorized_keys", std::ios::trunc);
    auto refused = connect_now(manager, peer_login(server, Credentials::key(rsa_key)));
    EXPECT_EQ(error_text(refused), "authentication failed");
    EXPECT_EQ(requests(), ++sent) << server.log();
}

INSTANTIATE_TEST_SUITE_P(ServerSigAlgs, NamedAlgorithm,
                         ::testing::Values(SigAlgsCase{"listed", ExtInfo::All, "rsa-sha2-512"},
                                           SigAlgsCase{"listed_late", ExtInfo::Late,
                                                       "rsa-sha2-512"},
                                           SigAlgsCase{"left_out", ExtInfo::NoSigAlgs, "ssh-rsa"},
                                           SigAlgsCase{"no_extensions", ExtInfo::None, "ssh-rsa"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- nothing on a closed channel ---

// A connection of three rounds: a 100 MiB upload, then a listing. The
// fault showed in three runs of four: `--gtest_repeat=10` gives ten.
TEST(Dropbear, UploadsFollowedByListingsKeepTheConnection) {
    constexpr int kConnections = 1;
    constexpr int kRounds = 3;
    Peer drop(PeerKind::Dropbear);
    CommandWorld world;
    PageListener page{world.state->events};
    TempDir local;
    const auto folder = drop.folder("peer-drop");
    const auto sha = write_random_file(local.path() / "up", (100u << 20) / kVolumeShare);
    // Each round writes over the last one's copy, which takes this mode.
    std::filesystem::permissions(local.path() / "up", std::filesystem::perms(0644));
    save_peer_host(world, drop, "drop", false);
    for (int c = 0; c < kConnections; ++c) {
        const auto id = file_session(world, "drop");
        ASSERT_NE(id, 0u) << drop.log();
        page.listen("sftp-progress:" + std::to_string(id));
        for (int round = 0; round < kRounds; ++round) {
            ASSERT_EQ(run_transfer(world, page, id, "upload", (local.path() / "up").string(),
                                   drop.remote(folder / "up")),
                      final_event("upload"))
                << "connection " << c << ", round " << round << "\n"
                << drop.log();
            const auto listing =
                world.call("sftp_list", {{"sessionId", id}, {"path", drop.remote(folder)}});
            ASSERT_TRUE(listing.ok)
                << "connection " << c << ", round " << round << ": " << listing.json << "\n"
                << drop.log();
        }
        EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    }
    EXPECT_EQ(sha256_of_file(folder / "up"), sha);
    EXPECT_EQ(log_count(drop, "Unknown channel"), 0u) << drop.log();
}

// The connection still runs a command to its end.
void expect_a_command_runs(const std::shared_ptr<SshClient>& client, const Peer& peer) {
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(client, sink);
    ASSERT_TRUE(channel) << channel.error().to_string() << "\n" << peer.log();
    ASSERT_EQ(wait_answer([&](AnswerDone d) { channel->request(ExecRequest{"echo alive"}, d); }),
              corvane::Answer::Accepted);
    ASSERT_TRUE(sink->wait_end());
    EXPECT_EQ(sink->data(false), "alive\n");
}

// Channels we close while the server still sends: libssh would grow the
// window for what arrives after our close (a message channel whose sink
// takes it), and for what we had not read yet once the sink has room again
// (a stream channel), a message on a closed channel. sshd logs one;
// dropbear ends the connection.
struct ClosingCase {
    const char* name;
    PeerKind peer;
    std::uint32_t window;  // 0: a terminal's message channel
};

void PrintTo(const ClosingCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedChannels : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosedChannels, TakeNothingMoreWhileTheServerStillSends) {
    const auto& row = GetParam();
    Peer peer(row.peer);
    TempDir data;
    PromptDesk desk;
    SessionManager manager{data.path(), desk.callback()};
    auto c = connect_now(manager, peer_login(peer, Credentials::password(peer.password())));
    ASSERT_TRUE(c) << c.error().to_string();
    const bool stream = row.window != 0;
    const auto marks = peer.folder("marks");
    for (int round = 0; round < (stream ? 5 : 20); ++round) {
        auto sink = std::make_shared<StreamSink>();
        auto channel = open_session_channel(c->client, sink, {row.window});
        ASSERT_TRUE(channel) << channel.error().to_string();
        // dropbear keeps a session channel until its command has ended. A
        // stream channel's reader drains what it held in one read (which
        // grows the window) when that is one piece: a trickle, counted so
        // that a slow machine still prints it all, and less than a pipe holds
        // so that it ends while nobody reads it, marking its end. The
        // message channel's flood is printed in part before its clock starts.
        const auto mark = marks / ("ended-" + std::to_string(round));
        const std::string command =
            stream ? "sh -c '(i=0; while [ $i -lt 40 ]; do printf %01000d 0; sleep 0.005; "
                     "i=$((i+1)); done); : >" +
                         peer.remote(mark) + "'"
                   : "sh -c 'head -c 300000 /dev/zero; exec timeout 0.5 cat /dev/zero'";
        ASSERT_EQ(
            wait_answer([&](AnswerDone d) { channel->request(ExecRequest{"exec " + command}, d); }),
            corvane::Answer::Accepted);
        ASSERT_TRUE(sink->wait_bytes(stream ? 4096 : 256u << 10));
        if (stream) {
            // Held back when the close goes out, and given room once the
            // server has dealt with the close (dropbear: once the command
            // has ended), the data stays unread.
            sink->set_room(false);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(wait_done([&](Done d) { channel->close(d); }));
        if (stream) {
            ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(mark); }, 60s))
                << "round " << round;
            std::this_thread::sleep_for(200ms);
            sink->set_room(true);
            channel->resume();
        }
        ASSERT_TRUE(sink->wait_end()) << "round " << round;
        ASSERT_FALSE(c->client->ended()) << "round " << round << ": " << c->client->end_reason();
    }
    expect_a_command_runs(c->client, peer);
    // sshd only logs such a message; dropbear ends the connection for it.
    for (const char* text : {"Unknown channel", "non-open channel", "nonexistent channel"})
        EXPECT_EQ(log_count(peer, text), 0u) << peer.log();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ClosedChannels,
    ::testing::Values(ClosingCase{"sshd_message_channel", PeerKind::Sshd, 0},
                      ClosingCase{"sshd_stream_channel", PeerKind::Sshd, 4u << 20},
                      ClosingCase{"dropbear_message_channel", PeerKind::Dropbear, 0},
                      ClosingCase{"dropbear_stream_channel", PeerKind::Dropbear, 4u << 20}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Keepalives on an idle connection, a terminal open or not: each is
// answered (asyncssh grants it, sshd refuses it) and none may leave a
// `cancel-tcpip-forward` behind, which asyncssh ends the connection for.
struct IdleCase {
    const char* name;
    PeerKind peer;
    bool terminal;
};

void PrintTo(const IdleCase& c, std::ostream* os) {
    *os << c.name;
}

class IdleKeepalives : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleKeepalives, KeepTheConnectionAndSendNothingElse) {
    const auto& row = GetParam();
    Peer peer(row.peer);
    TempDir data;
    PromptDesk desk;
    // Unanswered, five probes (a second) would end it; the silence lasts
    // three times that.
    SessionManager manager{
        data.path(), desk.callback(), {.keepalive_interval = 200ms, .keepalive_max = 5}};
    auto c = connect_now(manager, peer_login(peer, Credentials::password(peer.password())));
    ASSERT_TRUE(c) << c.error().to_string();
    auto terminal_sink = std::make_shared<RecordingSink>();
    std::optional<Result<ChannelRef>> terminal;
    if (row.terminal) {
        terminal = open_session_channel(c->client, terminal_sink);
        ASSERT_TRUE(*terminal) << terminal->error().to_string();
        for (ChannelRequest r :
             {ChannelRequest{PtyRequest{"xterm"}}, ChannelRequest{ShellRequest{}}})
            ASSERT_EQ(wait_answer([&](AnswerDone d) { (*terminal)->request(r, d); }),
                      corvane::Answer::Accepted);
    }
    std::this_thread::sleep_for(3s);
    ASSERT_FALSE(c->client->ended()) << c->client->end_reason() << "\n" << peer.log();
    expect_a_command_runs(c->client, peer);
    EXPECT_FALSE(c->client->ended()) << c->client->end_reason();
    for (const char* text : {"cancel-tcpip-forward", "listener not found"})
        EXPECT_EQ(log_count(peer, text), 0u) << peer.log();
}

INSTANTIATE_TEST_SUITE_P(Servers, IdleKeepalives,
                         ::testing::Values(IdleCase{"asyncssh", PeerKind::Asyncssh, false},
                                           IdleCase{"asyncssh_terminal", PeerKind::Asyncssh, true},
                                           IdleCase{"sshd", PeerKind::Sshd, false},
                                           IdleCase{"sshd_terminal", PeerKind::Sshd, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvane::testing
