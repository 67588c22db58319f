#include "peer_rig.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "keys/ssh_key.h"
#include "sshd_rig.h"

namespace corvane::testing {

std::string peer_name(PeerKind kind) {
    switch (kind) {
        case PeerKind::Sshd:
            return "sshd";
        case PeerKind::Dropbear:
            return "dropbear";
        case PeerKind::Tinysshd:
            return "tinysshd";
        case PeerKind::Asyncssh:
            return "asyncssh";
    }
    return "unknown";
}

namespace {

std::vector<std::string> ext_info_args(ExtInfo ext_info) {
    switch (ext_info) {
        case ExtInfo::All:
            return {};
        case ExtInfo::Late:
            return {"--ext-info", "late"};
        case ExtInfo::NoSigAlgs:
            return {"--ext-info", "no-sig-algs"};
        case ExtInfo::None:
            return {"--ext-info", "none"};
    }
    return {};
}

}  // namespace

Peer::Peer(PeerKind kind, ExtInfo ext_info) : kind_(kind) {
    char tmpl[] = "/tmp/corvane-matrix-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    try {
        std::vector<std::string> args = {"start", name(), dir_};
        for (auto& a : ext_info_args(ext_info)) args.push_back(std::move(a));
        const auto j = nlohmann::json::parse(run_rig_script(rig_path("peers"), args));
        port_ = j.at("port").get<std::uint16_t>();
        user_ = j.at("user").get<std::string>();
        password_ = j.at("password").get<std::string>();
        host_key_line_ = j.at("hostKey").get<std::string>();
        home_ = j.at("home").get<std::string>();
        log_ = j.at("log").get<std::string>();
        sftp_home_ = j.at("sftpHome").get<std::string>();
    } catch (...) {
        std::filesystem::remove_all(dir_);
        throw;
    }
}

Peer::~Peer() {
    try {
        run_rig_script(rig_path("peers"), {"stop", dir_});
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

PublicKey Peer::host_key() const {
    auto line = parse_public_key_line(host_key_line_);
    if (!line) throw std::runtime_error("bad host key line: " + host_key_line_);
    return line->key;
}

std::filesystem::path Peer::folder(const std::string& name) const {
    static std::atomic<int> counter{0};
    const auto path = home_ / (name + "-" + std::to_string(counter++));
    std::filesystem::create_directory(path);
    give(path);
    return path;
}

void Peer::give(const std::filesystem::path& path) const {
    const passwd* pw = ::getpwnam(user_.c_str());
    const auto hand = [&](const std::filesystem::path& p) {
        if (pw == nullptr || ::lchown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + p.string() + " to " + user_);
    };
    hand(path);
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(path)) hand(e.path());
    }
}

std::string Peer::remote(const std::filesystem::path& local) const {
    // The tests' own server serves the home folder as its root.
    if (kind_ == PeerKind::Asyncssh) return "/" + local.lexically_relative(home_).string();
    return local.string();
}

std::filesystem::path Peer::client_key(const std::string& name, const std::string& type) const {
    const auto j =
        nlohmann::json::parse(run_rig_script(rig_path("peers"), {"client-key", dir_, name, type}));
    return j.at("path").get<std::string>();
}

std::optional<std::string> Peer::lacks(PeerFeature feature) const {
    if (kind_ != PeerKind::Tinysshd) return std::nullopt;
    switch (feature) {
        case PeerFeature::PasswordLogin:
            return "tinysshd logs in by key only";
        case PeerFeature::Forwarding:
            return "tinysshd does no port forwarding";
    }
    return std::nullopt;
}

std::string Peer::log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace corvane::testing
