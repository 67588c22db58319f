// Remote entries that are not regular files (a device, a FIFO, links to
// them) met by every command that would read one, against internal-sftp:
// each is refused before its OPEN, and the session goes on serving.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "test_files.h"
#include "transfer_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kRefused = "io error: not a regular file: ";

// A FIFO's OPEN holds OpenSSH's server until a writer comes, and a
// device's READs never end: a refusal is answered at once, so each
// case's bound is only there to stop a hang.
TEST(SftpSpecialFiles, OnlyRegularFilesAreOpenedAndTheSessionGoesOn) {
    TransferWorld w;
    const TempDir staging;
    const TempDirVariable tmpdir(staging.path());
    const auto& tree = w.remote;
    // A device made where the listing meets it, besides one reached
    // through a link.
    const auto zero_device = [&](const std::string& relative) {
        return ::mknod(tree.at(relative).c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0;
    };
    tree.fifo("pipe");
    tree.link("to-pipe", "pipe");
    tree.link("to-zero", "/dev/zero");
    ASSERT_TRUE(zero_device("zero"));
    for (const char* dir : {"in-pipe", "in-zero", "in-to-pipe", "in-to-zero"}) tree.dir(dir);
    tree.fifo("in-pipe/pipe");
    ASSERT_TRUE(zero_device("in-zero/zero"));
    tree.link("in-to-pipe/to-pipe", tree.at("pipe"));
    tree.link("in-to-zero/to-zero", "/dev/zero");
    const auto other = terminal(w.world, w.sshd);

    const auto local = [&](const std::string& name) { return w.local.path() / name; };
    const auto read = [&](const std::string& path) {
        return Json{{"sessionId", w.session}, {"path", path}, {"maxBytes", 4096}};
    };
    const auto relay = [&](const std::string& path, bool is_dir) {
        return relay_args(w.session, path, other, tree.at("relayed"), is_dir);
    };
    const struct {
        std::string command;
        Json args;
        std::string refused;  // the path the text names
    } cases[] = {
        {"sftp_download", w.download("/dev/zero", local("a")), "/dev/zero"},
        {"sftp_download", w.download(tree.at("zero"), local("a")), tree.at("zero")},
        {"sftp_download", w.download(tree.at("pipe"), local("a")), tree.at("pipe")},
        {"sftp_download", w.download(tree.at("to-pipe"), local("a")), tree.at("to-pipe")},
        {"sftp_download", w.download(tree.at("to-zero"), local("a")), tree.at("to-zero")},
        {"sftp_read_file", read("/dev/zero"), "/dev/zero"},
        {"sftp_read_file", read(tree.at("pipe")), tree.at("pipe")},
        {"sftp_read_file", read(tree.at("to-pipe")), tree.at("to-pipe")},
        {"sftp_read_tail", read(tree.at("zero")), tree.at("zero")},
        {"sftp_read_tail", read(tree.at("pipe")), tree.at("pipe")},
        {"sftp_read_tail", read(tree.at("to-zero")), tree.at("to-zero")},
        {"sftp_download", w.download(tree.at("in-pipe"), local("d"), true),
         tree.at("in-pipe/pipe")},
        {"sftp_download", w.download(tree.at("in-zero"), local("d"), true),
         tree.at("in-zero/zero")},
        {"sftp_download", w.download(tree.at("in-to-pipe"), local("d"), true),
         tree.at("in-to-pipe/to-pipe")},
        {"sftp_download", w.download(tree.at("in-to-zero"), local("d"), true),
         tree.at("in-to-zero/to-zero")},
        {"sftp_relay_copy", relay("/dev/zero", false), "/dev/zero"},
        {"sftp_relay_copy", relay(tree.at("pipe"), false), tree.at("pipe")},
        {"sftp_relay_copy", relay(tree.at("in-to-zero"), true), tree.at("in-to-zero/to-zero")},
        {"sftp_relay_copy", relay(tree.at("in-pipe"), true), tree.at("in-pipe/pipe")},
    };
    for (const auto& c : cases) {
        const std::string where = c.command + " " + c.args.dump();
        const std::string expected = std::string(kRefused) + c.refused;
        if (c.command.starts_with("sftp_read")) {
            EXPECT_EQ(w.world.call(c.command, c.args).error(), expected) << where;
        } else {
            const auto direction = c.command == "sftp_relay_copy" ? "relay" : "download";
            EXPECT_EQ(w.run(c.command, c.args, 0, 60s),
                      std::vector<std::string>{final_event(direction, expected)})
                << where;
        }
        // Nothing was written locally but the folders of a tree, nothing
        // sent, nothing staged left.
        EXPECT_FALSE(std::filesystem::exists(local("a"))) << where;
        EXPECT_TRUE(!std::filesystem::exists(local("d")) || std::filesystem::is_empty(local("d")))
            << where;
        std::filesystem::remove_all(local("d"));
        EXPECT_FALSE(std::filesystem::exists(tree.at("relayed"))) << where;
        EXPECT_TRUE(std::filesystem::is_empty(staging.path())) << where;
        // The session still serves, at once.
        const auto listing =
            w.world.call("sftp_list", session_path(w.session, tree.at("in-pipe")), 20s);
        EXPECT_TRUE(listing.ok) << where << ": " << listing.json;
    }
}

// Files whose STAT tells a size they do not hold (a /sys file tells 4096
// and holds 18 bytes, a /proc file tells 0) go each way with the bytes
// they hold, as their size does not change while they are read.
TEST(SftpSpecialFiles, FilesOfANominalSizeMoveWithTheBytesTheyHold) {
    TransferWorld w;
    int n = 0;
    for (const std::string nominal : {"/sys/class/net/lo/address", "/proc/version"}) {
        const std::string content = read_file(nominal);
        ASSERT_FALSE(content.empty()) << nominal;
        // Each its own copies: an upload takes the source's read-only mode.
        const std::string up = "up" + std::to_string(++n);
        const auto down = w.local.path() / ("down" + std::to_string(n));
        EXPECT_EQ(w.run("sftp_download", w.download(nominal, down)).back(), final_event("download"))
            << nominal;
        EXPECT_EQ(read_file(down), content) << nominal;
        EXPECT_EQ(w.run("sftp_upload", w.upload(nominal, w.remote.at(up))).back(),
                  final_event("upload"))
            << nominal;
        EXPECT_EQ(read_file(w.remote.at(up)), content) << nominal;
    }
}

}  // namespace
}  // namespace corvane::testing
