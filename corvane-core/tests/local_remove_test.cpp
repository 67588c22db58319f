// The removal walk against a tree that changes under it: folders swapped
// for links to a folder outside while the walk runs. Whatever the walk
// meets, it never enters the outside folder.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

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

}  // namespace
