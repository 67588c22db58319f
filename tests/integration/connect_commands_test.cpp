// The connect commands and the session commands' texts, against real sshd.

#include <gtest/gtest.h>

#include <filesystem>

#include "command_world.h"
#include "ssh/tcp_connect.h"

namespace corvane::testing {
namespace {

nlohmann::json host_args(const std::string& host_id, std::optional<std::string> passphrase = {}) {
    nlohmann::json args = {{"windowLabel", "main"}, {"hostId", host_id}};
    if (passphrase) args["keyPassphrase"] = *passphrase;
    return args;
}

struct ConnectCommands : ::testing::Test {
    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};

    // A key of the instance stored in the data folder under `key_id`.
    void store_key(const std::string& key_id, std::optional<std::string> passphrase = {}) {
        const auto made = sshd.client_key("ed25519", key_id, passphrase);
        std::filesystem::create_directories(world.data.path() / "keys");
        std::filesystem::copy_file(made, world.data.path() / "keys" / key_id);
    }
};

TEST_F(ConnectCommands, AFailedConnectTakesNoIdAndEmitsNothing) {
    page.listen_session(1);
    EXPECT_EQ(world.call("ssh_connect", connect_args(sshd, "wrong")).error(),
              "authentication failed");
    EXPECT_EQ(world.state->session_windows.size(), 0u);
    EXPECT_FALSE(world.state->session_manager->get_session(1));

    // The next session gets the first id.
    const auto id = world.call("ssh_connect", connect_args(sshd, sshd.password())).id();
    EXPECT_EQ(id, 1u);
    ASSERT_TRUE(page.wait_for_data(1, "$ "));
    for (const auto& name : page.names()) EXPECT_EQ(name, "ssh-data:1");
}

TEST_F(ConnectCommands, ConnectTexts) {
    store_key("plain");
    world.save_host(host_on(sshd, "pw-host", AuthRef::password(), sshd.password()));
    world.save_host(host_on(sshd, "no-pw", AuthRef::password()));
    world.save_host(host_on(sshd, "missing-key", AuthRef::key("deleted")));
    auto dangling = host_on(sshd, "dangling", AuthRef::password(), sshd.password());
    dangling.jump_host_id = "deleted";
    world.save_host(dangling);
    auto empty_jump = host_on(sshd, "empty-jump", AuthRef::password(), sshd.password());
    empty_jump.jump_host_id = "";
    world.save_host(empty_jump);

    const struct {
        std::string command;
        nlohmann::json args;
        std::string expected;
    } cases[] = {
        {"ssh_connect_host", host_args("nope"), "host not found: nope"},
        {"ssh_connect_sftp_host", host_args("nope"), "host not found: nope"},
        {"ssh_connect_host", host_args("dangling"), "jump host not found: deleted"},
        {"ssh_connect_host", host_args("empty-jump"), "jump host not found: "},
        {"ssh_connect_sftp_host", host_args("empty-jump"), "jump host not found: "},
        {"ssh_connect_host", host_args("no-pw"), "authentication failed"},
        {"ssh_connect_host", host_args("missing-key", "pp"),
         "key error: No such file or directory (os error 2)"},
        {"ssh_connect",
         {{"windowLabel", "main"},
          {"request",
           {{"host", "127.0.0.1"},
            {"port", sshd.port()},
            {"username", sshd.user()},
            {"keyPath", ""}}}},
         "key error: path must be absolute: "},
        {"ssh_connect",
         {{"windowLabel", "main"}, {"request", nlohmann::json::parse(R"(["h",22,"u",null,null])")}},
         "invalid args `request` for command `ssh_connect`: invalid length 5, expected struct "
         "ConnectRequest with 6 elements"},
        {"ssh_connect",
         {{"request", nlohmann::json::object()}},
         "invalid args `windowLabel` for command `ssh_connect`: command ssh_connect missing "
         "required key windowLabel"},
        {"ssh_write", {{"sessionId", 99u}, {"data", bytes_of("x")}}, "session not found: 99"},
        {"ssh_resize", {{"sessionId", 0u}, {"cols", 1u}, {"rows", 1u}}, "session not found: 0"},
        {"ssh_disconnect", {{"sessionId", 5u}}, "session not found: 5"},
        {"ssh_resize", nlohmann::json::parse(R"({"sessionId":1,"cols":4294967296,"rows":1})"),
         "invalid args `cols` for command `ssh_resize`: invalid value: integer `4294967296`, "
         "expected u32"},
    };
    for (const auto& c : cases) {
        const auto answer = world.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer.error(), c.expected) << c.command << " " << c.args.dump();
    }
    // Nothing failed takes an id.
    EXPECT_EQ(world.call("ssh_connect_host", host_args("pw-host")).id(), 1u);
    EXPECT_EQ(world.state->session_windows.size(), 1u);
}

TEST_F(ConnectCommands, AKeyPathWinsOverAPassword) {
    const auto key = sshd.client_key("ed25519", "adhoc");
    const nlohmann::json args = {{"windowLabel", "main"},
                                 {"request",
                                  {{"host", "127.0.0.1"},
                                   {"port", sshd.port()},
                                   {"username", sshd.user()},
                                   {"password", "not-the-password"},
                                   {"keyPath", key.string()}}}};
    EXPECT_TRUE(world.call("ssh_connect", args).ok);
    EXPECT_EQ(sshd.log_count("Accepted publickey"), 1u);
    EXPECT_EQ(sshd.log_count("Failed password"), 0u);
}

TEST_F(ConnectCommands, AJumpHostsKeyIsOpenedWithoutThePassphrase) {
    store_key("locked", "pp");
    world.save_host(host_on(sshd, "jump", AuthRef::key("locked")));
    auto target = host_on(sshd, "target", AuthRef::password(), sshd.password());
    target.jump_host_id = "jump";
    world.save_host(target);
    const auto answer = world.call("ssh_connect_host", host_args("target", "pp"));
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with("key error: ")) << answer.error();
    // Directly, with the passphrase, the same key works.
    world.save_host(host_on(sshd, "direct", AuthRef::key("locked")));
    EXPECT_TRUE(world.call("ssh_connect_host", host_args("direct", "pp")).ok);
}

TEST_F(ConnectCommands, FileSessionsHaveNoShellAndNoEvents) {
    world.save_host(host_on(sshd, "files", AuthRef::password(), sshd.password()));
    const auto first = world.call("ssh_connect_sftp_host", host_args("files")).id();
    const auto second = world.call("ssh_connect_sftp_host", host_args("files")).id();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(sshd.wait_for_log("Accepted password", 2));
    page.listen_session(first);
    EXPECT_EQ(world.call("ssh_write", {{"sessionId", first}, {"data", bytes_of("ls\n")}}).error(),
              "session is closed");
    EXPECT_EQ(
        world.call("ssh_resize", {{"sessionId", first}, {"cols", 80u}, {"rows", 24u}}).error(),
        "session is closed");
    EXPECT_EQ(world.state->session_windows.size(), 2u);

    // Disconnecting a file session sends the SSH disconnect (reason 11).
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", first}}).text(), "ok null");
    EXPECT_TRUE(sshd.wait_for_log("Received disconnect from")) << sshd.log();
    EXPECT_EQ(sshd.log_count(":11: "), 1u);
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", first}}).error(), "session not found: 1");
    EXPECT_EQ(world.state->session_windows.size(), 1u);
    EXPECT_TRUE(page.names().empty());
}

TEST_F(ConnectCommands, DisconnectingATerminalClosesItsChannel) {
    const auto id = world.call("ssh_connect", connect_args(sshd, sshd.password())).id();
    page.listen_session(id);
    ASSERT_TRUE(page.wait_for_data(id, "$ "));
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    EXPECT_EQ(world.state->session_windows.size(), 0u);
    // The output drains to its end: one or two "closed".
    ASSERT_TRUE(page.wait_for_closed(id)) << ::testing::PrintToString(page.events(id));
    for (const auto& e : page.events(id))
        EXPECT_TRUE(e == "closed" || e == "eof" || e.starts_with("exit:")) << e;
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).error(), "session not found: 1");
    EXPECT_EQ(world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of("x")}}).error(),
              "session not found: 1");
}

TEST_F(ConnectCommands, PermitTtyNoStillGivesASessionWithBothStreamsInArrivalOrder) {
    Sshd no_tty({.config = {"PermitTTY no"}});
    const auto id = world.call("ssh_connect", connect_args(no_tty, no_tty.password())).id();
    EXPECT_EQ(id, 1u);
    page.listen_session(id);
    world.call("ssh_write", {{"sessionId", id},
                             {"data", bytes_of("echo out1; sleep 0.2; echo err1 >&2; sleep 0.2; "
                                               "echo out2\n")}});
    EXPECT_TRUE(page.wait_for_data(id, "out1\nerr1\nout2\n")) << page.data(id);
}

TEST(ConnectCommandsThroughJump, ATerminalThroughAJumpHostWorks) {
    Sshd target;
    Sshd jump{{.resolve = {{kTargetName, "127.0.0.1"}}}};
    CommandWorld world;
    PageListener page{world.state->events};
    ASSERT_FALSE(tcp_connect(kTargetName, target.port())) << "the name must not resolve here";
    world.save_host(host_on(jump, "jump", AuthRef::password(), jump.password()));
    auto far = host_on(target, "far", AuthRef::password(), target.password());
    far.host = kTargetName;
    far.jump_host_id = "jump";
    world.save_host(far);

    const auto id = world.call("ssh_connect_host", host_args("far")).id();
    page.listen_session(id);
    world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of("printf 'via''-jump\\n'\n")}});
    EXPECT_TRUE(page.wait_for_data(id, "via-jump\r\n")) << page.data(id);
    EXPECT_EQ(world.desk.count(), 2u);

    // The jump connection lives as long as the session.
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    EXPECT_TRUE(page.wait_for_closed(id));
    EXPECT_TRUE(jump.wait_for_log("Received disconnect from")) << jump.log();
}

}  // namespace
}  // namespace corvane::testing
