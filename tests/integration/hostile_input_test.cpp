// Hostile input through the browser transport, as an attacker on the same
// machine or a page gone wrong would send it: malformed and oversized
// messages, names that could forge trust, key paths that are no key files,
// work that would hold the main loop, and idle connections.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys/ssh_key.h"
#include "serve_process.h"
#include "ssh_test_support.h"
#include "sshd_rig.h"

#ifdef CORVANE_BINARY

namespace corvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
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
        save(entry);
        save({{"id", "via"},
              {"name", "via"},
              {"host", "127.0.0.1"},
              {"port", sshd.port()},
              {"username", user},
              {"auth", {{"type", "password"}}},
              {"jumpHostId", "bad"}});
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

}  // namespace
}  // namespace corvane::testing

#endif  // CORVANE_BINARY
