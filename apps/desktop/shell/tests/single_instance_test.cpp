// The single-instance claim on a data folder. flock holds between two
// descriptors of one process as between two processes, so one test process
// plays both launches; the desktop-window suite runs the real programs.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/single_instance.h"
#include "temp_dir.h"

using namespace corvane::shell;
using corvane::test::TempDir;
namespace fs = std::filesystem;
using Outcome = DesktopClaim::Outcome;

// What a launch did: "first", "presented", or why it was refused.
std::string launch(const corvane::Result<DesktopClaim>& claim) {
    if (!claim) return claim.error().to_string();
    return claim->outcome == Outcome::First ? "first" : "presented";
}
// Why a served instance was refused, or "" when it holds the folder.
std::string refusal(const corvane::Result<corvane::UniqueFd>& claim) {
    return claim ? "" : claim.error().to_string();
}

namespace {

// Plays the first window's side: answers one request on `listener` and
// gives the startup id it carried (nullopt when none came).
std::future<std::optional<std::string>> answer_one(int listener) {
    return std::async(std::launch::async, [listener]() -> std::optional<std::string> {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1) return std::nullopt;
        corvane::UniqueFd c(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!c || !peer_is_same_user(c.get())) return std::nullopt;
        std::string received;
        for (;;) {
            char buf[64];
            const ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            received.append(buf, static_cast<std::size_t>(n));
            const RequestRead read = read_present_request(received);
            if (read.bad) return std::nullopt;
            if (read.request) {
                (void)::send(c.get(), kPresentedAnswer.data(), kPresentedAnswer.size(),
                             MSG_NOSIGNAL);
                return read.request->startup_id;
            }
        }
    });
}

mode_t kind_and_mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

constexpr auto kLimit = std::chrono::seconds(20);

// Another user for the peer checks; the suite runs as root.
constexpr uid_t kOtherUser = 65534;

sockaddr_un address_of(const fs::path& p) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    return a;
}

// Forks a child that becomes `uid` and runs `body`, whose result is its exit
// status.
template <class Body>
pid_t as_user(uid_t uid, Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(99);
        ::_exit(body());
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SingleInstance, ASecondLaunchBringsTheFirstForward) {
    TempDir tmp;
    // The second folder's socket path is longer than a socket address holds.
    for (const fs::path& dir :
         {tmp.path(), tmp.path() / std::string(60, 'd') / std::string(60, 'e')}) {
        SCOPED_TRACE(dir.string().size());
        fs::create_directories(dir);
        auto first = claim_desktop(dir, "", kLimit);
        ASSERT_EQ(launch(first), "first");
        EXPECT_EQ(kind_and_mode(dir / kInstanceLockName), S_IFREG | 0600);
        EXPECT_EQ(kind_and_mode(dir / kInstanceSocketName), S_IFSOCK | 0600);

        const struct {
            const char* given;
            const char* carried;
        } ids[] = {{"launcher_TIME12345", "launcher_TIME12345"}, {"", ""}, {"with space", ""}};
        for (const auto& id : ids) {
            auto answered = answer_one(first->listener.get());
            EXPECT_EQ(launch(claim_desktop(dir, id.given, kLimit)), "presented");
            EXPECT_EQ(answered.get(), std::optional<std::string>(id.carried));
        }
        release_desktop_claim(dir);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kInstanceSocketName)));
    }
}

TEST(SingleInstance, WhoHoldsTheFolderDecidesWhatALaunchDoes) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    const std::string serving = "the data folder " + dir.string() + " is in use by corvane --serve";
    {
        // Served instances share the folder; a window then cannot have it.
        const auto a = claim_served(dir);
        const auto b = claim_served(dir);
        EXPECT_EQ(refusal(a), "");
        EXPECT_EQ(refusal(b), "");
        EXPECT_EQ(launch(claim_desktop(dir, "", kLimit)), serving);
    }
    {
        // A window holds it: a served instance is refused; a window that
        // never answers ends the launch at the limit.
        const auto first = claim_desktop(dir, "", kLimit);
        ASSERT_EQ(launch(first), "first");
        EXPECT_EQ(refusal(claim_served(dir)),
                  "the data folder " + dir.string() + " is in use by a corvane window");
        EXPECT_EQ(launch(claim_desktop(dir, "", std::chrono::milliseconds(300))),
                  "the corvane window that holds " + dir.string() + " did not answer");
    }
    // That window is gone and left its socket: the next launch is the first.
    ASSERT_TRUE(fs::exists(fs::symlink_status(dir / kInstanceSocketName)));
    {
        auto again = claim_desktop(dir, "", kLimit);
        ASSERT_EQ(launch(again), "first");
        auto answered = answer_one(again->listener.get());
        EXPECT_EQ(launch(claim_desktop(dir, "", kLimit)), "presented");
        EXPECT_EQ(answered.get(), std::optional<std::string>(""));
    }
    {
        // A window that is closing turns the request away unanswered; the
        // launch then takes the folder as soon as that window has gone.
        auto claimed = claim_desktop(dir, "", kLimit);
        ASSERT_EQ(launch(claimed), "first");
        auto closing = std::make_unique<DesktopClaim>(std::move(*claimed));
        auto gone = std::async(std::launch::async, [&closing] {
            pollfd p{closing->listener.get(), POLLIN, 0};
            if (::poll(&p, 1, 20000) == 1)
                corvane::UniqueFd(::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC));
            closing.reset();
        });
        const auto next = claim_desktop(dir, "", kLimit);
        gone.get();
        EXPECT_EQ(launch(next), "first");
    }
    // A link where the lock goes is not followed.
    fs::remove(dir / kInstanceLockName);
    fs::create_symlink(dir / "elsewhere", dir / kInstanceLockName);
    const std::string linked =
        (dir / kInstanceLockName).string() + ": Too many levels of symbolic links (os error 40)";
    EXPECT_EQ(launch(claim_desktop(dir, "", kLimit)), linked);
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(refusal(claim_served(dir)), linked);
}

TEST(SingleInstance, RequestsAreReadStrictly) {
    const struct {
        std::string received;
        std::optional<std::string> id;  // a whole request with this id
        bool bad;
    } cases[] = {
        {"present\n", "", false},
        {"present abc-1_2.3\n", "abc-1_2.3", false},
        {"present abc\nmore", "abc", false},
        {"pres", std::nullopt, false},
        {"present abc", std::nullopt, false},
        {"present \n", std::nullopt, true},
        {"present a b\n", std::nullopt, true},
        {"presentx\n", std::nullopt, true},
        {"quit\n", std::nullopt, true},
        {"present " + std::string(201, 'x') + "\n", std::nullopt, true},
        {"present \x01\n", std::nullopt, true},
        {std::string(kMostRequestBytes, 'p'), std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        const RequestRead read = read_present_request(c.received);
        EXPECT_EQ(read.bad, c.bad);
        EXPECT_EQ(read.request.has_value(), c.id.has_value());
        if (read.request && c.id) {
            EXPECT_EQ(read.request->startup_id, *c.id);
        }
    }
}

// The folder's modes keep other users out; the peer checks hold even where
// they do not (here the folder and socket are open to all).
TEST(SingleInstance, OnlyTheSameUserIsAnsweredOrAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    TempDir tmp;
    const fs::path dir = tmp.path();
    ::chmod(dir.c_str(), 0777);
    auto first = claim_desktop(dir, "", kLimit);
    ASSERT_EQ(launch(first), "first");
    const fs::path sock = dir / kInstanceSocketName;
    ::chmod(sock.c_str(), 0777);

    // The first window's side: a connection is the same user's or refused.
    for (const uid_t uid : {::geteuid(), kOtherUser}) {
        SCOPED_TRACE(uid);
        const pid_t child = as_user(uid, [&] {
            corvane::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_un a = address_of(sock);
            if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
                return 98;
            char byte;
            (void)::recv(fd.get(), &byte, 1, 0);  // until the test is done with it
            return 0;
        });
        pollfd p{first->listener.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        corvane::UniqueFd accepted(::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted);
        EXPECT_EQ(peer_is_same_user(accepted.get()), uid == ::geteuid());
        accepted.reset();
        EXPECT_EQ(exit_status(child), 0);
    }

    // A later launch's side: a socket another user put there is never
    // talked to, so the launch ends unanswered.
    fs::remove(sock);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t impostor = as_user(kOtherUser, [&] {
        corvane::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un a = address_of(sock);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            ::chmod(sock.c_str(), 0777) != 0 || ::listen(fd.get(), 8) != 0)
            return 98;
        (void)::write(ready[1], "r", 1);
        pollfd p{fd.get(), POLLIN, 0};
        return ::poll(&p, 1, 2000) == 0 ? 0 : 1;  // 1: someone connected
    });
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(launch(claim_desktop(dir, "", std::chrono::milliseconds(300))),
              "the corvane window that holds " + dir.string() + " did not answer");
    EXPECT_EQ(exit_status(impostor), 0);
}
