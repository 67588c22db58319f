#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys/key_generation.h"
#include "keys/ssh_key.h"
#include "test_util.h"
#include "trust/host_key_prompt.h"
#include "trust/known_hosts.h"

using namespace corvane;
using namespace corvane::testing;
using namespace std::chrono_literals;

namespace {

// Records emitted events; can be told to fail.
class RecordingSink : public EventSink {
  public:
    bool fail = false;

    bool emit(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(mu_);
        if (fail) return false;
        events_.emplace_back(std::string(name), std::move(payload_json));
        cv_.notify_all();
        return true;
    }
    // The payload of the n-th event (1-based), waiting for it.
    nlohmann::json wait_for(std::size_t n) {
        std::unique_lock lock(mu_);
        EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return events_.size() >= n; }));
        if (events_.size() < n) return nullptr;
        EXPECT_EQ(events_[n - 1].first, "host-key-prompt");
        return nlohmann::json::parse(events_[n - 1].second);
    }
    std::string text_of(std::size_t n) {
        std::lock_guard lock(mu_);
        return events_.at(n - 1).second;
    }
    std::size_t count() {
        std::lock_guard lock(mu_);
        return events_.size();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> events_;
};

PublicKey new_public_key() {
    auto key = generate_ed25519();
    EXPECT_TRUE(key);
    return key->public_key;
}

}  // namespace

TEST(HostKeyPrompt, EmitsThePromptAndDeliversTheAnswer) {
    auto sink = std::make_shared<RecordingSink>();
    auto senders = std::make_shared<HostKeySenders>();
    auto prompt = make_host_key_prompt(sink, senders);
    auto receiver = prompt(HostKeyQuery{"example.org", 2222, "ssh-ed25519", "SHA256:abc", true});
    EXPECT_EQ(senders->pending(), 1u);
    const nlohmann::json payload = sink->wait_for(1);
    const std::string id = payload.at("requestId");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    // Keys in this order, with these values.
    EXPECT_EQ(sink->text_of(1), R"({"requestId":")" + id +
                                    R"(","host":"example.org","port":2222,"keyType":"ssh-ed25519",)"
                                    R"("fingerprintSha256":"SHA256:abc","changed":true})");

    EXPECT_TRUE(resolve_host_key(*senders, id, true));
    EXPECT_EQ(receiver.wait(), std::optional<bool>(true));
    // A second answer, or an id nobody issued, is refused.
    EXPECT_EQ(resolve_host_key(*senders, id, false),
              fail(CoreError::text("unknown or expired host key request")));
    EXPECT_EQ(resolve_host_key(*senders, "made-up", true),
              fail(CoreError::text("unknown or expired host key request")));
    EXPECT_EQ(senders->pending(), 0u);
}

TEST(HostKeyPrompt, AnswerAfterTheCheckIsGoneIsDropped) {
    auto sink = std::make_shared<RecordingSink>();
    auto senders = std::make_shared<HostKeySenders>();
    auto prompt = make_host_key_prompt(sink, senders);
    { auto receiver = prompt(HostKeyQuery{"h", 22, "ssh-ed25519", "SHA256:x", false}); }
    const std::string id = sink->wait_for(1).at("requestId");
    EXPECT_EQ(senders->pending(), 1u);
    EXPECT_TRUE(resolve_host_key(*senders, id, true));
    EXPECT_EQ(senders->pending(), 0u);
}

TEST(HostKeyPrompt, FailedEmitRejectsTheKey) {
    TempDir dir;
    auto sink = std::make_shared<RecordingSink>();
    sink->fail = true;
    auto senders = std::make_shared<HostKeySenders>();
    auto r = verify_host_key(dir / "known_hosts", "h", 22, new_public_key(),
                             make_host_key_prompt(sink, senders));
    EXPECT_EQ(r, Result<bool>(false));
    EXPECT_EQ(senders->pending(), 0u);
    EXPECT_FALSE(fs::exists(dir / "known_hosts"));
}

// A text that is not UTF-8 cannot be shown as it is: no prompt is sent and
// the check sees a closed channel.
TEST(HostKeyPrompt, TextThatIsNotUtf8IsNeverPrompted) {
    auto sink = std::make_shared<RecordingSink>();
    auto senders = std::make_shared<HostKeySenders>();
    auto prompt = make_host_key_prompt(sink, senders);
    for (const char* host : {"h\xff", "h\xe2\x82"}) {
        auto receiver = prompt(HostKeyQuery{host, 22, "ssh-ed25519", "SHA256:x", false});
        EXPECT_EQ(receiver.wait(), std::nullopt) << host;
    }
    EXPECT_EQ(sink->count(), 0u);
    EXPECT_EQ(senders->pending(), 0u);
}

// Two checks wait at once; the answers come in the opposite order and each
// check gets its own.
TEST(HostKeyPrompt, ConcurrentChecksGetTheirOwnAnswers) {
    TempDir dir;
    const fs::path file = dir / "known_hosts";
    auto sink = std::make_shared<RecordingSink>();
    auto senders = std::make_shared<HostKeySenders>();
    const auto prompt = make_host_key_prompt(sink, senders);
    const PublicKey first_key = new_public_key();
    const PublicKey second_key = new_public_key();

    auto first = std::async(std::launch::async,
                            [&] { return verify_host_key(file, "first", 22, first_key, prompt); });
    const nlohmann::json first_prompt = sink->wait_for(1);
    auto second = std::async(std::launch::async, [&] {
        return verify_host_key(file, "second", 2200, second_key, prompt);
    });
    const nlohmann::json second_prompt = sink->wait_for(2);
    EXPECT_EQ(first_prompt.at("host"), "first");
    EXPECT_EQ(second_prompt.at("host"), "second");
    EXPECT_EQ(second_prompt.at("port"), 2200);
    EXPECT_EQ(second_prompt.at("fingerprintSha256"), fingerprint_sha256(second_key));
    EXPECT_EQ(senders->pending(), 2u);

    EXPECT_TRUE(
        resolve_host_key(*senders, second_prompt.at("requestId").get<std::string>(), false));
    EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(resolve_host_key(*senders, first_prompt.at("requestId").get<std::string>(), true));
    EXPECT_EQ(first.get(), Result<bool>(true));
    EXPECT_EQ(second.get(), Result<bool>(false));
    EXPECT_EQ(read_file(file), "first " + public_key_line(first_key) + "\n");
}
