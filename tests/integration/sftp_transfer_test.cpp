// The transfer commands against internal-sftp: what arrives, the events
// the page gets, the failures and what they leave behind.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "test_files.h"
#include "transfer_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using Events = std::vector<std::string>;

Events concat(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Events with_final(Events events, std::string_view direction) {
    events.push_back(final_event(direction));
    return events;
}

TEST(SftpTransfers, SingleFilesArriveWholeWithAnEventPerChunk) {
    TransferWorld w;
    const auto other = open_terminal(w.world, w.sshd);
    for (const std::uint64_t size : {0ull, 1ull, 32768ull, 32769ull, 104857605ull}) {
        const std::string name = "f" + std::to_string(size);
        const auto source = w.local.path() / name;
        const auto sha = write_random_file(source, size);

        EXPECT_EQ(w.run("sftp_upload", w.upload(source, w.remote.at(name))),
                  with_final(chunk_events("upload", size), "upload"))
            << size;
        EXPECT_EQ(sha256_of_file(w.remote.at(name)), sha) << size;

        const auto back = w.local.path() / (name + ".back");
        EXPECT_EQ(w.run("sftp_download", w.download(w.remote.at(name), back)),
                  with_final(chunk_events("download", size), "download"))
            << size;
        EXPECT_EQ(sha256_of_file(back), sha) << size;

        // Downloaded, then uploaded from the start again, all under the
        // source session's id.
        const Json relay = {{"srcSessionId", w.session},
                            {"remotePath", w.remote.at(name)},
                            {"dstSessionId", other},
                            {"dstPath", w.remote.at(name + ".relayed")},
                            {"isDir", false}};
        EXPECT_EQ(w.run("sftp_relay_copy", relay),
                  with_final(concat(chunk_events("relay", size), chunk_events("relay", size)),
                             "relay"))
            << size;
        EXPECT_EQ(sha256_of_file(w.remote.at(name + ".relayed")), sha) << size;
    }
    EXPECT_TRUE(w.page.progress(other).empty());
}

}  // namespace
}  // namespace corvane::testing
