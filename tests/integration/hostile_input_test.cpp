// Hostile input through the browser transport, as an attacker on the same
// machine or a page gone wrong would send it: malformed and oversized
// messages, names that could forge trust, key paths that are no key files,
// work that would hold the main loop, and idle connections.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_client.h"
#include "command_world.h"
#include "keys/ssh_key.h"
#include "serve_process.h"
#include "sftp_test_support.h"
#include "ssh_test_support.h"
#include "sshd_rig.h"
#include "test_files.h"

#ifdef CORVANE_BINARY

namespace corvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A page that has read its window label.
struct OpenPage : Page {
    explicit OpenPage(const ServeProcess& p) : Page(p) { label(); }
};

// The id of a new key the app generated.
std::string generate_key(Page& page) {
    const auto made = page.call("keys_generate", {{"name", "k"}, {"kind", "ed25519"}});
    EXPECT_TRUE(made.contains("ok")) << made.dump();
    return made["ok"].value("id", "");
}

// Items of one table: a frame as sent, and either the answer it gets or the
// close code the page is dropped with.
struct Row {
    std::string what;
    std::string frame;
    std::optional<json> answer;
    unsigned close = 0;
    // Only the header of a frame of this size is sent.
    std::uint64_t announced = 0;
};

json call_frame(int id, const std::string& cmd, json args) {
    return {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

TEST(HostileInput, MalformedMessagesAndPathsAreAnsweredOrRefused) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    TempDir out;
    OpenPage setup(p);
    const std::string key = generate_key(setup);
    const std::string nul_dest = (out.path() / "rel").string() + std::string(1, '\0') + "ative";
    const std::string nul_key = "/dev/zero" + std::string(1, '\0') + "x";
    auto err = [](int id, const std::string& text) { return json{{"id", id}, {"err", text}}; };

    const std::vector<Row> rows = {
        {"an argument 70,000 arrays deep",
         R"({"id":1,"cmd":"vault_save_host","args":{"entry":)" + nested(70000) + "}}",
         err(1, "invalid message: nesting too deep")},
        {"an argument as deep as the limit allows",
         R"({"id":2,"cmd":"vault_save_host","args":{"entry":)" + nested(126) + "}}",
         err(2,
             "invalid args `entry` for command `vault_save_host`: invalid type: sequence, "
             "expected a string")},
        {"no JSON after the id", R"({"id":3,"cmd":"vault_list_hosts","args":{)",
         err(3, "invalid message: not JSON")},
        {"a string id", R"({"id":"four","cmd":"vault_list_hosts"})",
         json{{"id", "four"}, {"err", "invalid message: id must be a number"}}},
        {"cmd not a string", R"({"id":5,"cmd":["vault_list_hosts"]})",
         err(5, "invalid message: cmd must be a string")},
        {"an unknown name of 10,000 characters", call_frame(6, std::string(10000, 'c'), {}).dump(),
         err(6, "Command " + std::string(200, 'c') + " not found")},
        {"an export destination holding a NUL byte",
         call_frame(7, "keys_export", {{"id", key}, {"destPath", nul_dest}}).dump(),
         err(7, "path holds a NUL byte")},
        {"a relative export destination",
         call_frame(8, "keys_export", {{"id", key}, {"destPath", "rel"}}).dump(),
         err(8, "path must be absolute: rel")},
        {"an import path holding a NUL byte",
         call_frame(9, "keys_import", {{"name", "n"}, {"path", nul_key}}).dump(),
         err(9, "key error: path holds a NUL byte")},
        {"a relative import path",
         call_frame(10, "keys_import", {{"name", "n"}, {"path", "id_ed25519"}}).dump(),
         err(10, "key error: path must be absolute: id_ed25519")},
        {"no JSON and no id", "hello", std::nullopt, 1008},
        {"not an object", "[1,2]", std::nullopt, 1008},
        {"no id", R"({"cmd":"vault_list_hosts"})", std::nullopt, 1008},
        {"too deep to find an id", nested(70000), std::nullopt, 1008},
        {"a message above 16 MiB", "", std::nullopt, 1009, (16u << 20) + 1},
        {"a message of 16 MiB and no JSON", std::string(16u << 20, ' '), std::nullopt, 1008},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        OpenPage page(p);
        ASSERT_TRUE(row.announced ? page.send_frame_header(row.announced)
                                  : page.send_text(row.frame));
        if (row.answer) {
            EXPECT_EQ(page.next(), *row.answer);
            EXPECT_EQ(page.call("vault_list_hosts")["ok"], json::array());
        } else {
            EXPECT_EQ(page.close_code(), row.close);
            OpenPage next(p);
            EXPECT_EQ(next.call("vault_list_hosts")["ok"], json::array());
        }
        EXPECT_TRUE(p.alive());
    }
    // Nothing was written anywhere by the refused paths.
    EXPECT_FALSE(fs::exists(out.path() / "rel"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "rel"));
    EXPECT_EQ(setup.call("keys_list")["ok"].size(), 1u);
}

// Six pages each send 64 MiB of "[" at once: each is refused at 16 MiB,
// nothing is parsed past the nesting limit, and memory stays bounded.
TEST(HostileInput, SixPagesSendingHugeMessagesAtOnceStayBounded) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    std::vector<std::unique_ptr<OpenPage>> pages;
    for (int i = 0; i < 6; ++i) pages.push_back(std::make_unique<OpenPage>(p));
    const std::string burst(64u << 20, '[');
    std::vector<std::thread> senders;
    std::vector<std::optional<unsigned>> codes(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        senders.emplace_back([&, i] {
            pages[i]->send_text(burst);
            codes[i] = pages[i]->close_code();
        });
    }
    for (auto& t : senders) t.join();
    for (const auto& code : codes) EXPECT_TRUE(!code || *code == 1009u) << *code;
    EXPECT_TRUE(p.alive());
    const long peak = p.peak_rss_kib();
    std::printf("peak resident size after the burst: %ld MiB\n", peak / 1024);
    EXPECT_LT(peak, 1024 * 1024) << "KiB";
    OpenPage after(p);
    EXPECT_EQ(after.call("vault_list_hosts")["ok"], json::array());
}

// Host and user names that would write trust the user never gave fail
// before any connection is made, whichever way they arrive: sshd sees no
// connection, and known_hosts stays byte for byte as it was.
TEST(HostileInput, NamesThatCouldForgeTrustFailBeforeConnecting) {
    Sshd sshd;
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    const fs::path known_hosts = p.data_dir() / "known_hosts";
    write_file(known_hosts,
               "# the user's own\nexample.org " + public_key_line(sshd.host_key()) + "\n");
    const std::string before = read_file(known_hosts);

    OpenPage page(p);
    page.send({{"listen", "host-key-prompt"}});
    // Every prompt is accepted, as a hurried user would.
    page.on_event = [&](const json& e) {
        if (e["event"] == "host-key-prompt")
            page.start("resolve_host_key",
                       {{"requestId", e["payload"]["requestId"]}, {"accept", true}});
    };
    const std::string key = generate_key(page);
    const std::string user = sshd.user();
    const std::string forged = std::string("127.0.0.1") + '\0' +
                               "\n[localhost]:" + std::to_string(sshd.port()) + " " +
                               public_key_line(sshd.host_key()) + "\n#";
    struct Name {
        std::string host, user, error;
    };
    const auto bad_host = [](const std::string& h) {
        return "ssh error: invalid host name: " + json(h).dump();
    };
    const auto bad_user = [](const std::string& u) {
        return "ssh error: invalid user name: " + json(u).dump();
    };
    const Name names[] = {
        {forged, user, bad_host(forged)},
        {"127.0.0.1 ", user, bad_host("127.0.0.1 ")},
        {"127.0.0.1,localhost", user, bad_host("127.0.0.1,localhost")},
        {"127.0.0.1\t", user, bad_host("127.0.0.1\t")},
        {"127.0.0.1", user + "\n", bad_user(user + "\n")},
        {"127.0.0.1", user + std::string(1, '\0') + "x",
         bad_user(user + std::string(1, '\0') + "x")},
        {"127.0.0.1", "a b", bad_user("a b")},
    };
    auto save = [&](const json& entry) {
        const auto saved =
            page.call("vault_save_host", {{"entry", entry}, {"password", sshd.password()}});
        ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    };
    for (const auto& n : names) {
        SCOPED_TRACE(json(n.host).dump() + " " + json(n.user).dump());
        const json entry = {{"id", "bad"},        {"name", "bad"},
                            {"host", n.host},     {"port", sshd.port()},
                            {"username", n.user}, {"auth", {{"type", "password"}}}};
        ASSERT_NO_FATAL_FAILURE(save(entry));
        ASSERT_NO_FATAL_FAILURE(save({{"id", "via"},
                                      {"name", "via"},
                                      {"host", "127.0.0.1"},
                                      {"port", sshd.port()},
                                      {"username", user},
                                      {"auth", {{"type", "password"}}},
                                      {"jumpHostId", "bad"}}));
        const json adhoc = {{"windowLabel", "main"},
                            {"request",
                             {{"host", n.host},
                              {"port", sshd.port()},
                              {"username", n.user},
                              {"password", sshd.password()}}}};
        const std::pair<std::string, json> calls[] = {
            {"ssh_connect", adhoc},
            {"ssh_connect_host", {{"windowLabel", "main"}, {"hostId", "bad"}}},
            {"ssh_connect_sftp_host", {{"windowLabel", "main"}, {"hostId", "bad"}}},
            {"ssh_connect_host", {{"windowLabel", "main"}, {"hostId", "via"}}},
            {"keys_deploy", {{"hostId", "bad"}, {"keyId", key}}},
        };
        for (const auto& [cmd, args] : calls)
            EXPECT_EQ(page.call(cmd, args).value("err", ""), n.error) << cmd;
    }
    EXPECT_EQ(sshd.log_count("Connection from"), 0u);
    EXPECT_EQ(read_file(known_hosts), before);
    EXPECT_TRUE(p.alive());
}

// Key paths naming a device, a FIFO, a folder or a large file answer at
// once, through keys_import and as an ad-hoc connection's key, while
// another page is answered meanwhile.
TEST(HostileInput, KeyPathsThatAreNoKeyFilesAnswerAtOnce) {
    Sshd sshd;
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    write_file(p.data_dir() / "known_hosts", "[127.0.0.1]:" + std::to_string(sshd.port()) + " " +
                                                 public_key_line(sshd.host_key()) + "\n");
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo").string();
    const std::string folder = (dir.path() / "folder").string();
    const std::string big = (dir.path() / "big").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    write_file(big, std::string(2u << 20, 'A'));
    const std::pair<std::string, std::string> paths[] = {
        {"/dev/zero", "key error: not a regular file: /dev/zero"},
        {fifo, "key error: not a regular file: " + fifo},
        {folder, "key error: not a regular file: " + folder},
        {big, "key error: key file too large: " + big},
        {"/dev/zero" + std::string(1, '\0'), "key error: path holds a NUL byte"},
        {"id_ed25519", "key error: path must be absolute: id_ed25519"},
    };
    OpenPage a(p);
    OpenPage b(p);
    for (const auto& [path, error] : paths) {
        const std::pair<std::string, json> calls[] = {
            {"keys_import", {{"name", "n"}, {"path", path}}},
            {"ssh_connect",
             {{"windowLabel", "main"},
              {"request",
               {{"host", "127.0.0.1"},
                {"port", sshd.port()},
                {"username", sshd.user()},
                {"keyPath", path}}}}},
        };
        for (const auto& [cmd, args] : calls) {
            SCOPED_TRACE(cmd + " " + json(path).dump());
            // A device or a FIFO read as a key would never answer: the
            // page's read limit stops that.
            const int id = a.start(cmd, args);
            EXPECT_EQ(b.call("vault_list_hosts")["ok"], json::array());
            EXPECT_EQ(a.answer(id).value("err", ""), error);
        }
    }
    EXPECT_EQ(a.call("keys_list")["ok"], json::array());
    EXPECT_TRUE(p.alive());
}

// A 16,384-bit key takes tens of seconds to make: meanwhile every other
// call is answered at once, and the program still ends when asked.
TEST(HostileInput, AHugeKeyGenerationLeavesOtherPagesAnswered) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    OpenPage a(p);
    OpenPage b(p);
    a.start("keys_generate", {{"name", "huge"}, {"kind", "rsa"}, {"rsaBits", 16384}});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const char* cmd : {"vault_list_hosts", "keys_list", "vault_list_hosts"}) {
        EXPECT_EQ(b.call(cmd)["ok"], json::array()) << cmd;
        EXPECT_FALSE(a.has_pending()) << cmd << " waited for the generation";
    }
    EXPECT_EQ(p.stop(), 0);
}

// Connections that never complete an authorised request.
struct IdleConnections {
    std::vector<int> fds;
    IdleConnections(const ServeProcess& p, int count) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(p.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(fd);
                break;
            }
            fds.push_back(fd);
        }
    }
    ~IdleConnections() { close_all(); }
    void close_all() {
        for (int fd : fds) ::close(fd);
        fds.clear();
    }
};

// CPU time the process used over a second.
std::chrono::milliseconds cpu_over_a_second(const ServeProcess& p) {
    const auto before = p.cpu_time();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return p.cpu_time() - before;
}

json host_entry(const std::string& id) {
    return {{"id", id},   {"name", id},      {"host", "example.org"},
            {"port", 22}, {"username", "u"}, {"auth", {{"type", "password"}}}};
}

TEST(HostileInput, IdleConnectionsLeaveThePageWorking) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    OpenPage page(p);
    ASSERT_TRUE(p.set_fd_limit(128));
    IdleConnections idle(p, 400);
    ASSERT_EQ(idle.fds.size(), 400u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(p.open_fds(), 100u);
    EXPECT_LT(cpu_over_a_second(p), std::chrono::milliseconds(100));
    EXPECT_EQ(page.call("vault_save_host", {{"entry", host_entry("h1")}})["ok"]["id"], "h1");
    EXPECT_TRUE(p.alive());
}

// With descriptors run out, accepting pauses instead of spinning, and goes
// on once they are free again.
TEST(HostileInput, AcceptingPausesWhileDescriptorsRunOut) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    OpenPage page(p);
    ASSERT_TRUE(p.set_fd_limit(p.open_fds() + 8));
    IdleConnections idle(p, 400);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(cpu_over_a_second(p), std::chrono::milliseconds(100));
    idle.close_all();
    // The waiting connections close as their peers went; then the server
    // has descriptors again.
    json saved;
    for (int i = 0; i < 60; ++i) {
        saved = page.call("vault_save_host", {{"entry", host_entry("h2")}});
        if (saved.contains("ok")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(saved.value("ok", json())["id"], "h2") << saved.dump();
    OpenPage later(p);
    EXPECT_EQ(later.call("vault_list_hosts")["ok"].size(), 1u);
}

// A copy onto a FIFO whose reader never reads is refused at once with its
// text (nothing is written into it), other pages' file commands are
// answered meanwhile, and the program lives on after the reader goes, and
// after a SIGPIPE of its own.
TEST(HostileInput, ACopyOntoAFifoIsRefusedAndHoldsNothingUp) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    TempDir dir;
    const std::string file = (dir.path() / "file").string();
    const std::string fifo = (dir.path() / "fifo").string();
    write_file(file, std::string(4u << 20, 'x'));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.path() / "src");
    write_file(dir.path() / "src" / "fifo", "x");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    OpenPage a(p);
    OpenPage b(p);
    const std::pair<json, std::string> copies[] = {
        {{{"from", file}, {"to", fifo}}, "not a regular file: " + fifo},
        {{{"from", (dir.path() / "src").string()}, {"to", dir.path().string()}},
         "not a regular file: " + dir.path().string() + "/fifo"},
    };
    for (const auto& [args, error] : copies) {
        SCOPED_TRACE(args.dump());
        const int id = a.start("local_copy", args);
        EXPECT_TRUE(b.call("local_home_dir").contains("ok"));
        EXPECT_EQ(a.answer(id).value("err", ""), error);
    }
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    ASSERT_EQ(::kill(p.pid(), SIGPIPE), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(p.alive());
    OpenPage c(p);
    EXPECT_TRUE(c.call("local_home_dir").contains("ok"));
}

// A file of 1 GiB (sparse: its bytes are zero) read with a limit far
// beyond it, and files that are no regular files: each read answers within
// the 64 MiB cap, the program's resident size stays below 256 MiB, and a
// page asking for its home folder meanwhile is answered while the read
// goes on (a read holds the file thread for one piece at a time).
TEST(HostileInput, ReadsStayBoundedAndHoldNoOtherPage) {
    TempDir dir;
    const std::string big = (dir.path() / "big").string();
    const std::string fifo = (dir.path() / "fifo").string();
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
    struct ReadRow {
        std::string what, cmd, path;
        // The answer: so many zero bytes, or the error.
        std::size_t bytes;
        bool truncated;
        std::string error;
    };
    const std::vector<ReadRow> rows = {
        {"a 1 GiB file whole", "local_read_file", big, 64u << 20, true, ""},
        {"the tail of a 1 GiB file", "local_read_tail", big, 64u << 20, false, ""},
        {"a FIFO without writer", "local_read_file", fifo, 0, false, "not a regular file: " + fifo},
        {"a device without end", "local_read_tail", "/dev/zero", 0, false,
         "not a regular file: /dev/zero"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServeProcess p;
        ASSERT_TRUE(p.ready()) << p.first_line();
        BridgeClient reader(p);
        OpenPage other(p);
        const json args = {{"path", row.path}, {"maxBytes", kHuge}};
        // The answer's message, and its bytes when it carries them.
        std::string answer, bytes;
        std::atomic<bool> answered{false};
        std::atomic<int> others_before{0};
        std::thread read([&] {
            reader.on_text = [&](std::string_view text) {
                if (!text.starts_with(R"({"id":77,)")) return false;
                answer = std::string(text);
                return true;
            };
            reader.on_bytes_answer = [&](const BytesAnswer& a) {
                answer = std::string(a.message);
                bytes.assign(a.bytes.begin(), a.bytes.end());
                return true;
            };
            reader.send({{"id", 77}, {"cmd", row.cmd}, {"args", args}});
            while (answer.empty()) reader.read_frame();
            answered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!answered) {
            const json home = other.call("local_home_dir");
            EXPECT_TRUE(home.contains("ok")) << home.dump();
            if (!answered) ++others_before;
        }
        read.join();
        if (row.error.empty()) {
            EXPECT_EQ(answer, R"({"id":77,"ok":{"truncated":)" +
                                  std::string(row.truncated ? "true" : "false") + "}}");
            EXPECT_EQ(bytes.size(), row.bytes);
            EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
            // The other page got its answers while the read went on.
            EXPECT_GE(others_before.load(), 1);
        } else {
            EXPECT_EQ(answer, R"({"id":77,"err":)" + json(row.error).dump() + "}");
        }
        const long peak = p.peak_rss_kib();
        std::printf("%s: peak resident size %ld MiB\n", row.what.c_str(), peak / 1024);
        EXPECT_LT(peak, 256 * 1024) << "KiB";
        EXPECT_TRUE(p.alive());
    }
}

// The remote reads take the same cap: a file of 64 MiB and one byte, read
// with a limit far beyond it, gives 64 MiB.
TEST(HostileInput, RemoteReadsTakeTheSameCap) {
    Sshd sshd;
    HomeTree tree("hostile-remote-reads");
    tree.file("big");
    fs::resize_file(tree.at("big"), (std::uintmax_t{64} << 20) + 1);
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    BridgeClient page(p);
    const std::uint64_t session = page.connect(connect_args(sshd, sshd.password())["request"]);
    ASSERT_NE(session, 0u);
    for (const auto& [cmd, truncated] :
         {std::pair{"sftp_read_file", true}, std::pair{"sftp_read_tail", false}}) {
        SCOPED_TRACE(cmd);
        std::string answer;
        std::size_t bytes = 0;
        page.on_bytes_answer = [&](const BytesAnswer& a) {
            answer = std::string(a.message);
            bytes = a.bytes.size();
            return true;
        };
        page.send({{"id", 5},
                   {"cmd", cmd},
                   {"args",
                    {{"sessionId", session},
                     {"path", tree.at("big")},
                     {"maxBytes", std::uint64_t{1} << 62}}}});
        while (answer.empty()) page.read_frame();
        EXPECT_EQ(answer, R"({"id":5,"ok":{"truncated":)" +
                              std::string(truncated ? "true" : "false") + "}}");
        EXPECT_EQ(bytes, 64u << 20);
    }
    std::printf("peak resident size: %ld MiB\n", p.peak_rss_kib() / 1024);
}

// A page connected to `sshd` (every host key accepted); the session's id.
std::uint64_t connect_page(Page& page, const Sshd& sshd) {
    page.send({{"listen", "host-key-prompt"}});
    page.on_event = [&](const json& e) {
        if (e["event"] == "host-key-prompt")
            page.start("resolve_host_key",
                       {{"requestId", e["payload"]["requestId"]}, {"accept", true}});
    };
    const json made = page.call("ssh_connect", {{"windowLabel", "main"},
                                                {"request",
                                                 {{"host", "127.0.0.1"},
                                                  {"port", sshd.port()},
                                                  {"username", sshd.user()},
                                                  {"password", sshd.password()}}}});
    page.on_event = nullptr;
    return made.value("ok", std::uint64_t{0});
}

// The answer of a call: its error text, "" for success; for a transfer,
// that of its final event.
std::string outcome(Page& page, std::uint64_t session, const std::string& cmd, json args) {
    std::optional<std::string> final;
    const auto take = [&](const json& m) {
        if (m.value("event", "") != "sftp-progress:" + std::to_string(session)) return;
        const json& e = m["payload"];
        if (e.value("done", false))
            final = e["error"].is_null() ? "" : e["error"].get<std::string>();
    };
    page.on_event = take;
    const json answer = page.call(cmd, std::move(args));
    page.on_event = nullptr;
    if (!answer.contains("ok")) return answer.value("err", "");
    if (cmd != "sftp_download" && cmd != "sftp_relay_copy") return "";
    while (!final) take(page.next());
    return *final;
}

// The tests' SFTP server presenting a listing without end, a folder loop
// and trees without end, as one server could: each walk and listing
// answers with its bound's text, the program's resident size stays below
// 256 MiB, and another page's call on the same session is answered
// meanwhile.
TEST(HostileInput, RemoteListingsAndTreesWithoutEndStayBounded) {
    const auto folder = [](const std::string& path, json more = json::object()) {
        more["path"] = path;
        more["type"] = "dir";
        return more;
    };
    Stub stub(
        json{{"batch", 1000},
             {"tree",
              {folder("/endless", {{"endless", true}}), folder("/loop"),
               folder("/loop/back", {{"same_as", "/loop"}}), folder("/tree", {{"fanout", 60}}),
               folder("/small", {{"fanout", 20}}), folder("/wide", {{"fanout", 2000}})}}});
    TempDir local;
    const std::string too_long = "io error: File name too long (os error 36)";
    struct ListingRow {
        std::string what, cmd, path;
        std::string error;
    };
    const std::vector<ListingRow> rows = {
        {"a listing without end", "sftp_list", "/endless", "sftp error: folder listing too long"},
        {"the removal of a listing without end", "sftp_remove_all", "/endless",
         "sftp error: folder listing too long"},
        {"the download of a listing without end", "sftp_download", "/endless",
         "sftp error: folder listing too long"},
        {"the removal of a folder loop", "sftp_remove_all", "/loop",
         "sftp error: File name too long"},
        {"the download of a tree of 60 folders a folder", "sftp_download", "/tree", too_long},
        {"the relay of a tree of 20 folders a folder", "sftp_relay_copy", "/small", too_long},
        {"the removal of a tree too wide to end", "sftp_remove_all", "/wide",
         "sftp error: folder tree too large"},
        {"the download of a tree too wide to end", "sftp_download", "/wide",
         "sftp error: folder tree too large"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServeProcess p;
        ASSERT_TRUE(p.ready()) << p.first_line();
        OpenPage page(p);
        OpenPage other(p);
        page.read_limit = other.read_limit = std::chrono::seconds(120);
        const std::uint64_t session = connect_page(page, stub.sshd);
        ASSERT_NE(session, 0u);
        page.send({{"listen", "sftp-progress:" + std::to_string(session)}});
        const std::string target = (local.path() / "got").string();
        json args = {{"sessionId", session}, {"path", row.path}};
        if (row.cmd == "sftp_download")
            args = {{"sessionId", session},
                    {"remotePath", row.path},
                    {"localPath", target},
                    {"isDir", true}};
        if (row.cmd == "sftp_relay_copy")
            args = {{"srcSessionId", session},
                    {"remotePath", row.path},
                    {"dstSessionId", session},
                    {"dstPath", "/copy"},
                    {"isDir", true}};
        std::string error;
        std::atomic<bool> answered{false};
        std::atomic<int> others_before{0};
        const auto began = std::chrono::steady_clock::now();
        std::chrono::duration<double> took{};
        std::thread run([&] {
            error = outcome(page, session, row.cmd, args);
            took = std::chrono::steady_clock::now() - began;
            answered = true;
        });
        while (!answered) {
            const json stat = other.call("sftp_stat", {{"sessionId", session}, {"path", "/"}});
            EXPECT_TRUE(stat.contains("ok")) << stat.dump();
            if (!answered) ++others_before;
        }
        run.join();
        EXPECT_EQ(error, row.error);
        EXPECT_GE(others_before.load(), 1);
        // Nothing was made before the walk met its bound.
        EXPECT_FALSE(fs::exists(target));
        const long peak = p.peak_rss_kib();
        std::printf("%s: answered in %.1f s, peak resident size %ld MiB\n", row.what.c_str(),
                    took.count(), peak / 1024);
        EXPECT_LT(peak, 256 * 1024) << "KiB";
        EXPECT_TRUE(p.alive());
    }
    // The listing that was cut short gave its handle back.
    EXPECT_TRUE(stub.scenario.wait_for("CLOSE /endless"));
}

// A tree 1,500 folders deep goes whole under a limit of 1,024 descriptors:
// the removal holds a bounded number of them, however deep it goes.
TEST(HostileInput, ADeepTreeIsRemovedUnderADescriptorLimit) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    TempDir dir;
    const fs::path top = dir.path() / "deep";
    fs::create_directory(top);
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 1500; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << level;
        ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
        const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = sub;
    }
    ::close(fd);
    OpenPage page(p);
    ASSERT_TRUE(p.set_fd_limit(1024));
    EXPECT_EQ(page.call("local_remove", {{"path", top.string()}}),
              (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_FALSE(fs::exists(top));
    EXPECT_TRUE(p.alive());
}

// Two names that both show as "x\uFFFD.txt": one holds the byte FF, the
// other U+FFFD itself.
const std::string kByteName = "x\xff.txt", kReplacementName = "x\xef\xbf\xbd.txt";

// The file commands of one side: local ones, or remote ones on a session.
struct NameCommands {
    std::string list, read, remove, rename;
    json session = json::object();  // merged into every call's arguments

    json call(Page& page, const std::string& cmd, json args) const {
        args.update(session);
        return page.call(cmd, args);
    }
};

// In the folder `d` holding both names (as `reset` makes it): the listing
// gives each its own path (the byte as "\udcff" in the text), and read,
// remove and rename each act on the name they are given.
void check_names_addressed(Page& page, const std::string& d, const NameCommands& c,
                           const std::function<void()>& reset) {
    reset();
    const json listed = c.call(page, c.list, {{"path", d}})["ok"];
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> paths;
    for (const auto& e : listed) paths.insert(e["path"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{d + "/" + kByteName, d + "/" + kReplacementName}));

    for (const auto& [name, other] :
         {std::pair{kByteName, kReplacementName}, std::pair{kReplacementName, kByteName}}) {
        SCOPED_TRACE(name == kByteName ? "the byte FF" : "U+FFFD");
        const std::string content = name == kByteName ? "byte" : "replacement";
        const std::string other_content = name == kByteName ? "replacement" : "byte";
        const auto data = [](const std::string& s) {
            return json(std::vector<std::uint8_t>(s.begin(), s.end()));
        };
        reset();
        EXPECT_EQ(c.call(page, c.read, {{"path", d + "/" + name}, {"maxBytes", 100}})["ok"],
                  (json{{"data", data(content)}, {"truncated", false}}));
        EXPECT_TRUE(c.call(page, c.remove, {{"path", d + "/" + name}}).contains("ok"));
        EXPECT_FALSE(fs::exists(d + "/" + name));
        EXPECT_EQ(read_file(d + "/" + other), other_content);

        reset();
        EXPECT_TRUE(
            c.call(page, c.rename, {{"from", d + "/" + name}, {"to", d + "/" + name + ".2"}})
                .contains("ok"));
        EXPECT_EQ(read_file(d + "/" + name + ".2"), content);
        EXPECT_EQ(read_file(d + "/" + other), other_content);
    }
}

TEST(HostileInput, NamesThatAreNotUtf8AreAddressedExactly) {
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    TempDir dir;
    const std::string d = dir.path().string();
    OpenPage page(p);
    ASSERT_NO_FATAL_FAILURE(check_names_addressed(
        page, d, {"local_list_dir", "local_read_file", "local_remove", "local_rename"}, [&] {
            for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
            write_file(d + "/" + kByteName, "byte");
            write_file(d + "/" + kReplacementName, "replacement");
        }));
}

// The same on a real server, and a download of each name brings that
// file's bytes.
TEST(HostileInput, RemoteNamesThatAreNotUtf8AreAddressedExactly) {
    Sshd sshd;
    HomeTree tree("hostile-remote-names");
    ServeProcess p;
    ASSERT_TRUE(p.ready()) << p.first_line();
    OpenPage page(p);
    const std::uint64_t session = connect_page(page, sshd);
    ASSERT_NE(session, 0u);
    const auto reset = [&] {
        for (const auto& e : fs::directory_iterator(tree.path())) fs::remove_all(e.path());
        tree.file(kByteName, "byte");
        tree.file(kReplacementName, "replacement");
    };
    ASSERT_NO_FATAL_FAILURE(
        check_names_addressed(page, tree.path(),
                              {"sftp_list", "sftp_read_file", "sftp_remove_file", "sftp_rename",
                               json{{"sessionId", session}}},
                              reset));

    TempDir local;
    page.send({{"listen", "sftp-progress:" + std::to_string(session)}});
    reset();
    for (const auto& [name, content] :
         {std::pair{kByteName, "byte"}, std::pair{kReplacementName, "replacement"}}) {
        const std::string got = (local.path() / name).string();
        EXPECT_EQ(outcome(page, session, "sftp_download",
                          {{"sessionId", session},
                           {"remotePath", tree.at(name)},
                           {"localPath", got},
                           {"isDir", false}}),
                  "");
        EXPECT_EQ(read_file(got), content);
    }
}

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_BINARY
