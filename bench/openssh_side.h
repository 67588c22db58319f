#pragma once

// What the benchmarks share: OpenSSH's client set up to reach a rig
// instance with the same key as corvane, corvane trusting exactly that
// instance's host key, and the median of the runs.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ssh/client_settings.h"
#include "ssh/connect_client.h"
#include "ssh/connect_target.h"
#include "sshd_rig.h"

namespace corvane::bench {

// A known_hosts file for `ssh` holding the instance's host key, for its
// own port and any other ports that lead to it (a delay proxy's).
inline std::filesystem::path openssh_known_hosts(const testing::Sshd& sshd,
                                                 std::vector<std::uint16_t> more_ports = {}) {
    const auto path = sshd.dir() / "keys" / "openssh_known_hosts";
    std::ifstream pub(sshd.dir() / "host_key.pub");
    std::string algorithm, b64;
    pub >> algorithm >> b64;
    std::ofstream out(path);
    more_ports.push_back(sshd.port());
    for (const auto port : more_ports)
        out << "[127.0.0.1]:" << port << " " << algorithm << " " << b64 << "\n";
    return path;
}

// The first algorithm of one of our lists: what corvane negotiates with an
// OpenSSH server.
inline std::string first_algorithm(std::string_view list) {
    return std::string(list.substr(0, list.find(',')));
}

// The options that make OpenSSH negotiate what corvane does with an
// OpenSSH server: the first key exchange and the first cipher of our lists
// (OpenSSH would otherwise prefer a post-quantum hybrid exchange).
inline std::vector<std::string> openssh_like_ours() {
    return {"-o", "KexAlgorithms=" + first_algorithm(kKeyExchangeAlgorithms), "-c",
            first_algorithm(kCiphers)};
}

struct OpensshOptions {
    bool tty = true;         // -tt
    std::uint16_t port = 0;  // 0: the instance's own
};

// `ssh -F /dev/null` with only this key and known_hosts file, our key
// exchange and cipher, to the test user; a remote command may follow.
inline std::vector<std::string> openssh_command(const testing::Sshd& sshd,
                                                const std::filesystem::path& key,
                                                const std::filesystem::path& known_hosts,
                                                const OpensshOptions& options = {}) {
    std::vector<std::string> args{"ssh", "-F", "/dev/null"};
    if (options.tty) args.push_back("-tt");
    const auto like_ours = openssh_like_ours();
    args.insert(args.end(), like_ours.begin(), like_ours.end());
    const auto port = options.port != 0 ? options.port : sshd.port();
    args.insert(args.end(),
                {"-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                 "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + known_hosts.string(),
                 "-p", std::to_string(port), sshd.user() + "@127.0.0.1"});
    return args;
}

// `sftp -F /dev/null -b BATCH` with only this key and known_hosts file, our
// key exchange and cipher, to the test user: the batch file's commands run
// one after another, and any failure ends sftp with a non-zero status.
// `extra` goes before the destination.
inline std::vector<std::string> openssh_sftp_command(const testing::Sshd& sshd,
                                                     const std::filesystem::path& key,
                                                     const std::filesystem::path& known_hosts,
                                                     const std::filesystem::path& batch,
                                                     std::uint16_t port = 0,
                                                     const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"sftp",
                                  "-F",
                                  "/dev/null",
                                  "-b",
                                  batch.string(),
                                  "-i",
                                  key.string(),
                                  "-o",
                                  "IdentitiesOnly=yes",
                                  "-o",
                                  "StrictHostKeyChecking=yes",
                                  "-o",
                                  "UserKnownHostsFile=" + known_hosts.string(),
                                  "-P",
                                  std::to_string(port != 0 ? port : sshd.port())};
    const auto like_ours = openssh_like_ours();
    args.insert(args.end(), like_ours.begin(), like_ours.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(sshd.user() + "@127.0.0.1");
    return args;
}

// Trusts the instance's host key and nothing else.
inline HostKeyVerifier trust_only(const testing::Sshd& sshd) {
    return
        [expected = sshd.host_key()](
            const std::filesystem::path&, std::string_view, std::uint16_t, const PublicKey& offered,
            const HostKeyPromptCallback&) -> Result<bool> { return offered == expected; };
}

inline ConnectTarget key_target(const testing::Sshd& sshd, const std::filesystem::path& key,
                                std::uint16_t port = 0) {
    ConnectTarget target;
    target.host = "127.0.0.1";
    target.port = port != 0 ? port : sshd.port();
    target.username = sshd.user();
    target.credentials = Credentials::key(key);
    return target;
}

// The key exchange and cipher sshd logged for its latest connection.
inline std::string negotiated(const testing::Sshd& sshd) {
    static const std::regex line(R"(kex: (algorithm: \S+|client->server cipher: \S+))");
    std::vector<std::string> all;
    const std::string log = sshd.log();
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
        all.push_back((*it)[1]);
    if (all.size() < 2) return "?";
    return all[all.size() - 2] + ", " + all.back();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace corvane::bench
