// The removal walk against a tree that changes under it: folders swapped
// for links to a folder outside while the walk runs. Whatever the walk
// meets, it never enters the outside folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "files/folder_chain.h"
#include "files/local_remove.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

TEST(LocalRemove, AFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    // The same names as in each folder of the tree: a walk that goes by
    // paths and meets a swapped folder removes these.
    fs::create_directories(outside / "inner");
    for (int f = 0; f < 5; ++f) write_file(outside / ("f" + std::to_string(f)), "k");
    const fs::path aside = dir / "aside";
    fs::create_directories(aside);

    for (int round = 0; round < 25; ++round) {
        const fs::path tree = dir / ("tree" + std::to_string(round));
        for (int k = 0; k < 20; ++k) {
            const fs::path sub = tree / ("sub" + std::to_string(k));
            fs::create_directories(sub / "inner");
            for (int f = 0; f < 5; ++f) write_file(sub / ("f" + std::to_string(f)), "x");
        }
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            int n = 0;
            while (!done) {
                for (int k = 0; k < 20 && !done; ++k) {
                    const fs::path sub = tree / ("sub" + std::to_string(k));
                    std::error_code ec;
                    fs::rename(sub, aside / std::to_string(n++), ec);
                    if (!ec) fs::create_directory_symlink(outside, sub, ec);
                }
            }
        });
        (void)files::remove_local_path(tree.native());
        done = true;
        swapper.join();
        ASSERT_TRUE(fs::exists(outside / "inner")) << "round " << round;
        for (int f = 0; f < 5; ++f)
            ASSERT_TRUE(fs::exists(outside / ("f" + std::to_string(f)))) << "round " << round;
    }
}

// A chain `depth` folders deep: "0/1/2/..." below `top`, each with a file.
void make_deep_tree(const fs::path& top, int depth) {
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        const std::string name = std::to_string(i);
        ASSERT_EQ(::mkdirat(dir, name.c_str(), 0755), 0);
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        dir = sub;
        ::close(::openat(dir, "f", O_WRONLY | O_CREAT, 0644));
    }
    ::close(dir);
}

ino_t inode_of(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
}

// Down 40 levels and back with at most 4 descriptors: every level is the
// folder it was, reopened from the top when the chain had let it go.
TEST(FolderChain, HoldsABoundedNumberOfDescriptorsAtAnyDepth) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_deep_tree(dir.path(), 40));
    auto chain = files::FolderChain::start(UniqueFd(::open(dir.path().c_str(), O_RDONLY)), 4);
    ASSERT_TRUE(chain);
    std::vector<ino_t> inodes{inode_of(*chain->fd())};
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(chain->enter(std::to_string(i)), 0);
        inodes.push_back(inode_of(*chain->fd()));
        EXPECT_LE(chain->open_count(), 4u);
    }
    EXPECT_EQ(chain->enter("f"), ENOTDIR);
    EXPECT_EQ(chain->enter("missing"), ENOENT);
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    for (int level = 39; level >= 0; --level) {
        chain->leave();
        ASSERT_EQ(chain->depth(), static_cast<std::size_t>(level));
        auto fd = chain->fd();
        ASSERT_TRUE(fd) << fd.error().to_string();
        EXPECT_EQ(inode_of(*fd), inodes[level]);
        EXPECT_LE(chain->open_count(), 4u);
    }
    EXPECT_EQ(chain->enter("link"), ELOOP);
}

// A level the chain let go that has been moved away since is not taken
// for the folder now standing at its name.
TEST(FolderChain, AFolderMovedMeanwhileIsNotReopened) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_deep_tree(dir.path(), 10));
    auto chain = files::FolderChain::start(UniqueFd(::open(dir.path().c_str(), O_RDONLY)), 3);
    ASSERT_TRUE(chain);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(chain->enter(std::to_string(i)), 0);
    fs::rename(dir.path() / "0/1", dir.path() / "elsewhere");
    fs::create_directories(dir.path() / "0/1/2/3/4/5/6/7");
    for (int i = 0; i < 2; ++i) chain->leave();
    auto fd = chain->fd();
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().to_string(), "io error: No such file or directory (os error 2)");
}

// A tree deeper than the chain's bound is removed whole.
TEST(LocalRemove, ATreeDeeperThanTheDescriptorBoundIsRemoved) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(make_deep_tree(dir.path(), 300));
    fs::create_directory_symlink(dir.path(), dir.path() / "0/1/2/to_top");
    EXPECT_TRUE(files::remove_local_path((dir.path() / "0").native()));
    EXPECT_FALSE(fs::exists(dir.path() / "0"));
}

}  // namespace
