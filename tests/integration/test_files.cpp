/*
 * Builds the file contents the integration suites use and the answers expected for them: a seeded
 * pseudo-random file written and hashed in one pass, SHA-256 of files and strings, and read cases
 * with what each read command should return. Every digest goes through hex_digest, so hashes from
 * write_random_file, sha256_of_file and sha256_of_text compare as plain lower-case strings.
 */
#include "test_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <openssl/evp.h>

namespace corvane::testing {

std::string hex_digest(std::span<const unsigned char> digest) {
    std::string out;
    for (const unsigned char b : digest) {
        char text[3];
        // The three-byte buffer holds two hex digits and the terminating NUL; %02x pads small
        // values, so 10 becomes "0a".
        std::snprintf(text, sizeof text, "%02x", b);
        out += text;
    }
    return out;
}

std::string write_random_file(const std::filesystem::path& path, std::size_t size) {
    std::vector<std::uint8_t> block(1u << 20);
    std::uint64_t x = 0x9e3779b97f4a7c15u;  // xorshift: quick, and every byte value occurs
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t done = 0; done < size; done += block.size()) {
        // Only the last block can be short: for 1.5 MiB the second pass writes 0.5 MiB, and the
        // digest takes exactly the n bytes the file gets.
        const std::size_t n = std::min(block.size(), size - done);
        for (std::size_t i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = static_cast<std::uint8_t>(x >> 24);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        EVP_DigestUpdate(md, block.data(), n);
    }
    unsigned char digest[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    // Replaces the mode with read for owner, group and others, dropping the write bits, so the
    // rig's test user can read the file.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    return hex_digest({digest, len});
}

std::string sha256_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<char> block(1u << 20);
    // The last, partial read fails but still leaves gcount bytes, which are hashed before the next
    // read ends the loop with none.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(md, block.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    return hex_digest({digest, len});
}

std::string sha256_of_text(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    return hex_digest({digest, len});
}

std::vector<ReadCase> small_read_cases() {
    std::string every(256, '\0');
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<char>(i);
    // Read from the start, "every" is kept whole and not cut, "empty" gives nothing, and "longer"
    // (512 bytes) keeps 300 and is cut.
    return {{"every", every, 256}, {"empty", "", 10}, {"longer", every + every, 300}};
}

std::vector<ReadCase> transport_read_cases() {
    auto cases = small_read_cases();
    // A fixed seed gives the same largest file on every run; its limit equals its size, so a read
    // from the start is not cut.
    std::mt19937 gen(1);
    std::string largest(kViewerLargestRead, '\0');
    for (auto& c : largest) c = static_cast<char>(gen());
    cases.push_back({"the viewer's largest", std::move(largest), kViewerLargestRead});
    return cases;
}

ReadResult expected_read(const ReadCase& c, std::string_view cmd) {
    const std::size_t size = c.content.size();
    const std::size_t kept = std::min<std::size_t>(size, c.max_bytes);
    // A tail read keeps the last bytes and never reports a cut: for 512 bytes and a limit of 300
    // it keeps the bytes from offset 212 on.
    if (cmd.ends_with("_tail")) return {c.content.substr(size - kept), false};
    return {c.content.substr(0, kept), size > c.max_bytes};
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace corvane::testing
