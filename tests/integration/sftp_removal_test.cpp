// The recursive removal: internal-sftp on fixture trees in the test user's
// home, and the tests' own SFTP server for the order of the requests and
// for a listing that describes a link as a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "command_world.h"
#include "sftp_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Uses symlink_status so a link is judged by itself: a removed link counts as gone even when its
// target still exists, and a dangling one counts as present.
bool there(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

TEST(SftpRemoveAll, RemovesWhatIsBelowAndNothingElse) {
    Sshd sshd;
    CommandWorld world;
    HomeTree tree("sftp-remove-all");
    // Outside every removed tree: what links point at.
    tree.dir("outside");
    tree.file("outside/kept", "k");
    tree.file("outside-file", "f");
    // One session serves every case in turn; "outside" and "outside-file" are made before any
    // removal and must outlive all of them.
    const auto id = world.call("ssh_connect", connect_args(sshd, sshd.password())).id();

    // Each case: `root` is removed through the session, `make` builds it first, `expected` is the
    // exact reply text, and each path in `gone` must be absent and each in `stay` present
    // afterwards.
    const struct {
        std::string root;  // under the tree
        std::function<void()> make;
        std::string expected;
        std::vector<std::string> gone;
        std::vector<std::string> stay;
    } cases[] = {
        {"file", [&] { tree.file("file", "x"); }, "ok null", {"file"}, {}},
        {"to-outside",
         [&] { tree.link("to-outside", tree.at("outside")); },
         "ok null",
         {"to-outside"},
         {"outside", "outside/kept"}},
        {"t",
         [&] {
             tree.dir("t");
             tree.dir("t/sub");
             tree.file("t/sub/x", "x");
             // Links inside the removed tree point outside it, so the stay list shows that the
             // links themselves were deleted and never followed.
             tree.link("t/sub/to-dir", tree.at("outside"));
             tree.link("t/to-file", tree.at("outside-file"));
         },
         "ok null",
         {"t"},
         {"outside/kept", "outside-file"}},
        {"empty", [&] { tree.dir("empty"); }, "ok null", {"empty"}, {}},
        {"big",  // 200 folders holding 2,000 files
         [&] {
             tree.dir("big");
             // 20 top folders with 9 subfolders each make 200 folders. Files f0 to f9 go in the
             // top folder and f10 to f99 go to s(j % 9): j=10 goes to s1, j=17 to s8, j=18 to s0.
             // That is 100 files per top folder and 2,000 in all.
             for (int i = 0; i < 20; ++i) {
                 const std::string top = "big/d" + std::to_string(i);
                 tree.dir(top);
                 for (int j = 0; j < 9; ++j) tree.dir(top + "/s" + std::to_string(j));
                 for (int j = 0; j < 100; ++j) {
                     const std::string in = j < 10 ? top : top + "/s" + std::to_string(j % 9);
                     tree.file(in + "/f" + std::to_string(j));
                 }
             }
         },
         "ok null",
         {"big"},
         {}},
        {"latin\xe9",
         [&] {
             // Names holding raw high bytes, including a folder whose whole name is two such
             // bytes, must be removed as given.
             tree.dir("latin\xe9");
             tree.file("latin\xe9/caf\xe9", "e");
             tree.dir("latin\xe9/\xff\xfe");
         },
         "ok null",
         {"latin\xe9"},
         {}},
        {"locked",  // one file in a folder of root's
         [&] {
             tree.dir("locked");
             tree.file("locked/a", "a");
             tree.file("locked/b", "b");
             // The folder is not passed to own, so the test user's server cannot delete
             // locked/roots/kept. The files a and b are removed before the removal descends and
             // fails, and locked stays because it is not empty.
             tree.root_dir("locked/roots");
             tree.file("locked/roots/kept", "k");
         },
         "err \"sftp error: Permission denied: Permission denied\"",
         {"locked/a", "locked/b"},
         {"locked", "locked/roots", "locked/roots/kept"}},
        {"missing", [] {}, "err \"sftp error: No such file: No such file\"", {}, {}},
    };
    // The cases run in order and share one tree, so each root name must differ from every other
    // case's entries.
    for (const auto& c : cases) {
        c.make();
        EXPECT_EQ(world.call("sftp_remove_all", session_path(id, tree.at(c.root))).text(),
                  c.expected)
            << c.root;
        for (const auto& p : c.gone) EXPECT_FALSE(there(tree.at(p))) << c.root << ": " << p;
        for (const auto& p : c.stay) EXPECT_TRUE(there(tree.at(p))) << c.root << ": " << p;
    }
}

TEST(SftpRemoveAll, OneRequestAtATimeAndNeverIntoALink) {
    // The listing calls /t/sub a folder; its own LSTAT says link.
    const Json tree = {
        {{"path", "/t"}, {"type", "dir"}},
        {{"path", "/t/f"}, {"type", "file"}},
        {{"path", "/t/x"}, {"type", "dir"}},
        {{"path", "/t/x/g"}, {"type", "file"}},
        {{"path", "/t/sub"},
         {"type", "link"},
         {"target", "/else"},
         {"attrs", {{"permissions", 040755}}}},
        {{"path", "/else"}, {"type", "dir"}},
        {{"path", "/else/precious"}, {"type", "file"}},
    };
    // Hex body of the faked LSTAT reply. Its permissions mark a link, which contradicts the
    // listing's 040755 for /t/sub.
    const std::string link_attrs =
        "00000004"
        "0000a1ff";  // permissions 0120777
    // Only the LSTAT of /t/sub is faulted. Every other request is answered from `tree`, which is
    // how the listing still reports a folder there.
    SftpScenario scenario(
        {{"tree", tree},
         {"faults",
          {{{"request", "LSTAT"}, {"path", "/t/sub"}, {"reply", 105}, {"body", link_attrs}}}}});
    Sshd sshd({.sftp = scenario.command()});
    CommandWorld world;
    const auto id = world.call("ssh_connect", connect_args(sshd, sshd.password())).id();
    EXPECT_EQ(world.call("sftp_remove_all", session_path(id, "/t")).text(), "ok null");
    // Folders are taken off the stack last pushed first: /t/sub before /t/x.
    EXPECT_EQ(scenario.requests(),
              (Lines{"INIT 3", "LSTAT /t", "OPENDIR /t", "READDIR /t", "READDIR /t", "CLOSE /t",
                     "REMOVE /t/f", "LSTAT /t/sub", "REMOVE /t/sub", "LSTAT /t/x", "OPENDIR /t/x",
                     "READDIR /t/x", "READDIR /t/x", "CLOSE /t/x", "REMOVE /t/x/g", "RMDIR /t/x",
                     "RMDIR /t"}));
    // /else still holds its one entry, showing that no request went through /t/sub.
    const auto listing = world.call("sftp_list", session_path(id, "/else"));
    EXPECT_EQ(Json::parse(listing.json).size(), 1u) << listing.json;
}

}  // namespace
}  // namespace corvane::testing
