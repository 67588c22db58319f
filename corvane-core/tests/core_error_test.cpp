#include <gtest/gtest.h>

#include <cerrno>

#include "util/core_error.h"

using corvane::CoreError;

TEST(CoreError, DisplayTexts) {
    const struct {
        CoreError error;
        const char* text;
    } cases[] = {
        {CoreError::ssh("Connection refused (os error 111)"),
         "ssh error: Connection refused (os error 111)"},
        {CoreError::key("wrong passphrase"), "key error: wrong passphrase"},
        {CoreError::ssh_key("bad line"), "ssh-key error: bad line"},
        {CoreError::sftp("timeout"), "sftp error: timeout"},
        {CoreError::auth_failed(), "authentication failed"},
        {CoreError::session_not_found(42), "session not found: 42"},
        {CoreError::session_closed(), "session is closed"},
        {CoreError::forward("rule is disabled: r1"), "forward error: rule is disabled: r1"},
        {CoreError::forward_not_running("r1"), "forward not running: r1"},
        {CoreError::vault("jump host cycle is not allowed"),
         "vault error: jump host cycle is not allowed"},
        {CoreError::io_errno(ENOENT), "io error: No such file or directory (os error 2)"},
        {CoreError::io("stream did not contain valid UTF-8"),
         "io error: stream did not contain valid UTF-8"},
        {CoreError::json("missing field `id` at line 1 column 2"),
         "json error: missing field `id` at line 1 column 2"},
        {CoreError::text("deploy failed (exit 1): no"), "deploy failed (exit 1): no"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}
