#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keys/ssh_key.h"
#include "test_util.h"
#include "trust/known_hosts.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// Real keys, so OpenSSH reads the files we write.
struct RealKeys {
    std::map<std::string, PublicKey> by_name;  // ED1, ED2, EC1, RSA1, RSA2
};

const RealKeys& real_keys() {
    static const RealKeys k = [] {
        RealKeys out;
        TempDir dir;
        const std::pair<const char*, const char*> specs[] = {{"ED1", "-t ed25519"},
                                                             {"ED2", "-t ed25519"},
                                                             {"EC1", "-t ecdsa"},
                                                             {"RSA1", "-t rsa -b 1024"},
                                                             {"RSA2", "-t rsa -b 1024"}};
        for (const auto& [name, args] : specs) {
            const fs::path file = dir / name;
            EXPECT_EQ(
                run(std::string("ssh-keygen -q -N '' -C '' ") + args + " -f " + quote(file)).status,
                0);
            std::string line = read_file(file.string() + ".pub");
            line = line.substr(0, line.find(' ', line.find(' ') + 1));
            auto parsed = parse_public_key_line(line);
            EXPECT_TRUE(parsed) << line;
            out.by_name[name] = parsed->key;
        }
        return out;
    }();
    return k;
}

const PublicKey& key(const std::string& name) {
    return real_keys().by_name.at(name);
}

// Replaces {NAME} with the key's "TYPE BASE64".
std::string expand(std::string text) {
    for (const auto& [name, k] : real_keys().by_name) {
        const std::string token = "{" + name + "}";
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
            text.replace(at, token.size(), public_key_line(k));
    }
    return text;
}

// A prompt that answers at once (or closes without an answer) and
// remembers what it was asked.
struct ScriptedPrompt {
    std::optional<bool> answer;
    std::vector<HostKeyQuery> asked;
    HostKeyPromptCallback callback() {
        return [this](const HostKeyQuery& q) {
            asked.push_back(q);
            auto [sender, receiver] = make_oneshot<bool>();
            if (answer) sender.send(*answer);
            return std::move(receiver);
        };
    }
};

std::optional<std::string> file_or_none(const fs::path& p) {
    if (!fs::exists(p)) return std::nullopt;
    return read_file(p);
}

}  // namespace

TEST(KnownHosts, Names) {
    EXPECT_EQ(known_hosts_name("example.org", 22), "example.org");
    EXPECT_EQ(known_hosts_name("example.org", 2222), "[example.org]:2222");
    EXPECT_EQ(known_hosts_name("::1", 0), "[::1]:0");
}

TEST(KnownHosts, CheckTable) {
    const std::optional<bool> no_prompt;
    const struct {
        std::string name;
        std::optional<std::string> file;  // nullopt: no file
        std::string host;
        std::uint16_t port;
        std::string key;
        std::optional<bool> prompt_changed;  // nullopt: no prompt expected
        std::optional<bool> answer;
        std::string result;  // "true", "false" or the error text's start
        std::optional<std::string> after;
    } cases[] = {
        {"new host on port 22", std::nullopt, "h", 22, "ED1", false, true, "true", "h {ED1}\n"},
        {"new host on port 2222", std::nullopt, "h", 2222, "ED1", false, true, "true",
         "[h]:2222 {ED1}\n"},
        {"port 22 line is not port 2222", "h {ED1}\n", "h", 2222, "ED1", false, true, "true",
         "h {ED1}\n[h]:2222 {ED1}\n"},
        {"port 2222 line is not port 22", "[h]:2222 {ED1}\n", "h", 22, "ED1", false, false, "false",
         "[h]:2222 {ED1}\n"},
        {"recorded key passes silently",
         "x {ED2}\nh {ED1}\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "true",
         "x {ED2}\nh {ED1}\n"},
        {"missing final line feed completed", "g {ED2}", "h", 22, "ED1", false, true, "true",
         "g {ED2}\nh {ED1}\n"},
        {"changed wins over an exact match", "h {ED2}\nh {ED1}\nx {ED2}\n", "h", 22, "ED1", true,
         true, "true", "x {ED2}\nh {ED1}\n"},
        {"exact match then a changed key", "h {ED1}\nh {ED2}\n", "h", 22, "ED1", true, true, "true",
         "h {ED1}\n"},
        {"other algorithm is unknown", "h {ED1}\n", "h", 22, "EC1", false, true, "true",
         "h {ED1}\nh {EC1}\n"},
        {"changed RSA removes every old line", "h {RSA1}\nk {ED1}\nh {RSA1}\n", "h", 22, "RSA2",
         true, true, "true", "k {ED1}\nh {RSA2}\n"},
        {"rejected change writes nothing", "h {RSA1}\n", "h", 22, "RSA2", true, false, "false",
         "h {RSA1}\n"},
        {"closed channel rejects", std::nullopt, "h", 22, "ED1", false, std::nullopt, "false",
         std::nullopt},
        {"comma list matches either name",
         "a,h {ED1}\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "true",
         "a,h {ED1}\n"},
        {"names are case-sensitive", "H {ED1}\n", "h", 22, "ED1", false, false, "false",
         "H {ED1}\n"},
        {"comments and short lines are skipped",
         "#h {ED2}\nh ssh-ed25519\n\nh {ED1}\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "true",
         "#h {ED2}\nh ssh-ed25519\n\nh {ED1}\n"},
        {"CR LF line ends", "h {ED1}\r\n", "h", 22, "ED1", no_prompt, {}, "true", "h {ED1}\r\n"},
        {"a marker line names no host", "@cert-authority h {ED1}\n", "h", 22, "ED1", false, false,
         "false", "@cert-authority h {ED1}\n"},
        {"undecodable key of another host",
         "x ssh-ed25519 !!!\nh {ED1}\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "true",
         "x ssh-ed25519 !!!\nh {ED1}\n"},
        {"undecodable key of the host",
         "h ssh-ed25519 !!!\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "ssh error: ",
         "h ssh-ed25519 !!!\n"},
        {"malformed blob of the host",
         "h ssh-ed25519 AAAA\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "ssh error: ",
         "h ssh-ed25519 AAAA\n"},
        {"two spaces make the key unreadable",
         "h  {ED1}\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "ssh error: ",
         "h  {ED1}\n"},
        {"text that is not UTF-8",
         "\xff\n",
         "h",
         22,
         "ED1",
         no_prompt,
         {},
         "ssh error: stream did not contain valid UTF-8",
         "\xff\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "known_hosts";
        if (c.file) write_file(file, expand(*c.file));
        ScriptedPrompt prompt{c.answer};
        auto r = verify_host_key(file, c.host, c.port, key(c.key), prompt.callback());
        const std::string result = r ? (*r ? "true" : "false") : r.error().to_string();
        EXPECT_TRUE(result.starts_with(c.result)) << result;
        if (c.prompt_changed) {
            ASSERT_EQ(prompt.asked.size(), 1u);
            const HostKeyQuery& q = prompt.asked[0];
            EXPECT_EQ(q.host, c.host);
            EXPECT_EQ(q.port, c.port);
            EXPECT_EQ(q.key_type, key(c.key).algorithm);
            EXPECT_EQ(q.fingerprint_sha256, fingerprint_sha256(key(c.key)));
            EXPECT_EQ(q.changed, *c.prompt_changed);
        } else {
            EXPECT_TRUE(prompt.asked.empty());
        }
        const std::optional<std::string> expected =
            c.after ? std::optional(expand(*c.after)) : std::nullopt;
        EXPECT_EQ(file_or_none(file), expected);
    }
}

TEST(KnownHosts, BothAlgorithmsPassOnceAccepted) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    ScriptedPrompt yes{true};
    ASSERT_EQ(verify_host_key(file, "h", 22, key("ED1"), yes.callback()), Result<bool>(true));
    ASSERT_EQ(verify_host_key(file, "h", 22, key("EC1"), yes.callback()), Result<bool>(true));
    ScriptedPrompt none{false};
    EXPECT_EQ(verify_host_key(file, "h", 22, key("ED1"), none.callback()), Result<bool>(true));
    EXPECT_EQ(verify_host_key(file, "h", 22, key("EC1"), none.callback()), Result<bool>(true));
    EXPECT_TRUE(none.asked.empty());
    EXPECT_EQ(read_file(file), expand("h {ED1}\nh {EC1}\n"));
}

// A host name that could break out of its line is never written, whoever
// asks: the file stays byte for byte as it was.
TEST(KnownHosts, NamesThatWouldForgeLinesAreNeverWritten) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    const std::string before = expand("h {ED2}\n");
    write_file(file, before);
    const std::string forged = std::string("127.0.0.1") + '\0' + "\n[localhost]:2222 " +
                               public_key_line(key("ED1")) + "\n#";
    const struct {
        std::string host;
        std::string quoted;
    } cases[] = {
        {forged, "\"127.0.0.1\\u0000\\n[localhost]:2222 " + public_key_line(key("ED1")) + "\\n#\""},
        {"a b", "\"a b\""},
        {"a,b", "\"a,b\""},
        {"a\tb", "\"a\\tb\""},
        {"a\x7f", "\"a\x7f\""},
        {"a\rb", "\"a\\rb\""},
    };
    ScriptedPrompt yes{true};
    for (const auto& c : cases) {
        auto appended = append_known_host(c.host, 2222, key("ED1"), file);
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().to_string(), "ssh error: invalid host name: " + c.quoted);
        // Trusted for this connection only, as with any failed append.
        EXPECT_EQ(verify_host_key(file, c.host, 2222, key("ED1"), yes.callback()),
                  Result<bool>(true));
    }
    EXPECT_EQ(read_file(file), before);
}

TEST(KnownHosts, FailedWritesStillTrustTheKeyForThisConnection) {
    ScriptedPrompt yes{true};
    for (const bool lockable : {true, false}) {
        // The rewrite of a changed key cannot be written, or the file's
        // lock cannot be taken: old lines stay and nothing is appended.
        SCOPED_TRACE(lockable ? "rewrite fails" : "no lock");
        TempDir dir;
        const fs::path file = dir / "known_hosts";
        write_file(file, expand("x {ED1}\nh {ED2}\n"));
        if (!lockable) fs::create_directory(dir / "known_hosts.lock");
        {
            FileSizeLimit tiny(lockable ? 4 : RLIM_INFINITY);
            EXPECT_EQ(verify_host_key(file, "h", 22, key("ED1"), yes.callback()),
                      Result<bool>(true));
        }
        EXPECT_EQ(read_file(file), expand("x {ED1}\nh {ED2}\n"));
    }
    {
        // The append cannot be made: its parent is a file.
        TempDir dir;
        write_file(dir / "plain", "x");
        EXPECT_EQ(
            verify_host_key(dir / "plain" / "known_hosts", "h", 22, key("ED1"), yes.callback()),
            Result<bool>(true));
    }
    {
        // A folder in the file's place cannot be read: the check fails.
        TempDir dir;
        auto r = verify_host_key(dir.path(), "h", 22, key("ED1"), yes.callback());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "ssh error: Is a directory (os error 21)");
    }
}

TEST(KnownHosts, RemovesLinesByExactName) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    const std::string text = expand(
        "a,h {ED1}\n"
        "[h]:2222 {ED1}\n"
        "|1|c2FsdA==|aGFzaA== {ED1}\n"
        "   \n"
        "h {ED2}\r\n"
        "hh {ED2}\n"
        "  h {RSA1}\n"
        "x {EC1}");
    write_file(file, text);
    ASSERT_TRUE(remove_host_lines(file, "a,h"));
    EXPECT_EQ(read_file(file), text + "\n");
    ASSERT_TRUE(remove_host_lines(file, "h"));
    EXPECT_EQ(read_file(file),
              expand("[h]:2222 {ED1}\n|1|c2FsdA==|aGFzaA== {ED1}\n   \nhh {ED2}\nx {EC1}\n"));
    ASSERT_TRUE(remove_host_lines(file, "[h]:2222"));
    ASSERT_TRUE(remove_host_lines(file, "x"));
    ASSERT_TRUE(remove_host_lines(file, "hh"));
    EXPECT_EQ(read_file(file), expand("|1|c2FsdA==|aGFzaA== {ED1}\n   \n"));
    auto missing = remove_host_lines(dir / "none", "h");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "io error: No such file or directory (os error 2)");
}

TEST(KnownHosts, DeleteCommandBody) {
    TempDir dir;
    // No file: nothing to do, nothing created.
    EXPECT_TRUE(known_hosts_delete(dir.path(), "h"));
    EXPECT_FALSE(fs::exists(dir / "known_hosts"));
    // No line of the host: the same lines are written again.
    write_file(dir / "known_hosts", expand("x {ED1}"));
    EXPECT_TRUE(known_hosts_delete(dir.path(), "h"));
    EXPECT_EQ(read_file(dir / "known_hosts"), expand("x {ED1}\n"));
    // A failed write answers the system's text alone, and so does a lock
    // that cannot be taken.
    {
        FileSizeLimit tiny(4);
        auto failed = known_hosts_delete(dir.path(), "h");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), "File too large (os error 27)");
    }
    fs::remove(dir / "known_hosts.lock");
    fs::create_directory(dir / "known_hosts.lock");
    auto unlocked = known_hosts_delete(dir.path(), "x");
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error().to_string(), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(dir / "known_hosts"), expand("x {ED1}\n"));
}

TEST(KnownHosts, ListCommandBody) {
    TempDir dir;
    EXPECT_TRUE(known_hosts_list(dir.path()).empty());
    write_file(dir / "known_hosts", expand("b {ED1}\n# c\n|1|c2FsdA==|aGFzaA== {ED1}\n[a]:2222,a "
                                           "{EC1} comment\nz ssh-rsa {ED2}\n"));
    const auto rows = known_hosts_list(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (KnownHostInfo{"b", "ssh-ed25519", fingerprint_sha256(key("ED1"))}));
    EXPECT_EQ(rows[1],
              (KnownHostInfo{"[a]:2222,a", key("EC1").algorithm, fingerprint_sha256(key("EC1"))}));
    write_file(dir / "known_hosts", "\xff");
    EXPECT_TRUE(known_hosts_list(dir.path()).empty());
}

// Rewrites and appends share one lock and a rewrite replaces the file
// whole, so concurrent appends are never lost.
TEST(KnownHosts, ConcurrentAppendsSurviveRewrites) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::atomic<int> appending{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string host = "h" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(append_known_host(host, 22, key("ED1"), file));
            }
            --appending;
        });
    }
    // Rewrites that remove nothing, for as long as the appends go on.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (appending > 0) EXPECT_TRUE(known_hosts_delete(dir.path(), "nobody"));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(known_hosts_list(dir.path()).size(), static_cast<std::size_t>(kThreads * kEach));
}

// OpenSSH finds the lines we append, and its hashed form of them is
// honoured by our check (but neither listed nor removed by name).
TEST(KnownHosts, OpensshReadsOurLinesAndWeReadItsHashes) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    ASSERT_TRUE(append_known_host("host.example", 22, key("ED1"), file));
    ASSERT_TRUE(append_known_host("host.example", 2222, key("EC1"), file));
    for (const char* name : {"host.example", "[host.example]:2222"}) {
        auto found = run("ssh-keygen -F " + quote(std::string(name)) + " -f " + quote(file));
        EXPECT_EQ(found.status, 0) << name << ": " << found.out;
        EXPECT_NE(found.out.find(name), std::string::npos) << found.out;
    }
    auto hashed = run("ssh-keygen -H -f " + quote(file));
    ASSERT_EQ(hashed.status, 0) << hashed.out;
    const std::string text = read_file(file);
    ASSERT_TRUE(text.starts_with("|1|")) << text;
    EXPECT_EQ(text.find("host.example"), std::string::npos);

    ScriptedPrompt never{false};
    EXPECT_EQ(verify_host_key(file, "host.example", 22, key("ED1"), never.callback()),
              Result<bool>(true));
    EXPECT_EQ(verify_host_key(file, "host.example", 2222, key("EC1"), never.callback()),
              Result<bool>(true));
    EXPECT_TRUE(never.asked.empty());
    ScriptedPrompt asked{false};
    EXPECT_EQ(verify_host_key(file, "host.example", 22, key("ED2"), asked.callback()),
              Result<bool>(false));
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_TRUE(asked.asked[0].changed);

    EXPECT_TRUE(known_hosts_list(dir.path()).empty());
    EXPECT_TRUE(known_hosts_delete(dir.path(), "host.example"));
    EXPECT_EQ(read_file(file), text);
}
