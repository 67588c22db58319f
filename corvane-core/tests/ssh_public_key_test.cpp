#include "ssh_public_key.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(DecodeBase64, PaddingAndInvalidInput) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {"AAAA", std::string(3, '\0')},
        {"AA==", std::string(1, '\0')},
        {"YWJ", std::nullopt},    // not a multiple of four
        {"YW!j", std::nullopt},   // outside the alphabet
        {"YWJj\n", std::nullopt},  // a line end is not part of the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode_base64(c.text), c.bytes);
    }
}

TEST(BlobAlgorithm, ReadsTheLeadingString) {
    using namespace std::string_literals;
    const struct {
        std::string blob;
        std::optional<std::string> algorithm;
    } cases[] = {
        {"\0\0\0\x0bssh-ed25519\0\0\0\x20"s + std::string(32, 'k'), "ssh-ed25519"},
        {"\0\0\0\x07ssh-rsa"s, "ssh-rsa"},
        {"\0\0\0\x08ssh-rsa"s, std::nullopt},  // length beyond the blob
        {"\0\0\0\0"s, std::nullopt},            // empty name
        {"\0\0\0"s, std::nullopt},              // no length
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blob_algorithm(c.blob), c.algorithm);
    }
}

}  // namespace
}  // namespace corvane
