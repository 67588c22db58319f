/*
 * Table-driven test of read_command_line. Each case gives an argument list and either the expected
 * mode, port and test flag, or the exact refusal text. The cases cover port bounds 0 and 65535,
 * out-of-range, negative, non-numeric, trailing-character, empty and very long port values, a
 * missing port value and unknown flags. They also cover --port without --serve and --help followed
 * by another argument.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace corvane::shell {
namespace {

// Lets each case's brace-initialised list be passed straight to read_command_line.
Result<CommandLine> read(std::vector<const char*> args) {
    return read_command_line(args);
}

TEST(CommandLineArgs, AreReadOrRefusedWithWhatWasWrong) {
    using Mode = CommandLine::Mode;
    // Fields left out of a case default to port 0, test_mode false and an empty error.
    struct Case {
        std::vector<const char*> args;
        std::optional<Mode> mode;  // none: refused with `error`
        std::uint16_t port = 0;
        bool test_mode = false;
        std::string error;
    };
    // The offending text is appended in quotes, e.g. "abc" yields the prefix plus "abc" in quotes.
    const std::string port_error =
        "--port: expected a number from 1 to 65535 (0 for any free port), got ";
    // The last two cases show that --port is refused without --serve, and that --help is accepted
    // only on its own.
    const Case cases[] = {
        {{}, Mode::desktop},
        {{"--help"}, Mode::help},
        {{"-h"}, Mode::help},
        {{"--version"}, Mode::version},
        {{"--serve"}, Mode::serve},
        {{"--serve", "--port", "8080", "--test-mode"}, Mode::serve, 8080, true},
        {{"--serve", "--test-mode", "--port", "65535"}, Mode::serve, 65535, true},
        {{"--serve", "--port", "0"}, Mode::serve, 0},
        {{"--serve", "--port", "abc"}, std::nullopt, 0, false, port_error + "\"abc\""},
        {{"--serve", "--port", "-1"}, std::nullopt, 0, false, port_error + "\"-1\""},
        {{"--serve", "--port", "65536"}, std::nullopt, 0, false, port_error + "\"65536\""},
        {{"--serve", "--port", "80x"}, std::nullopt, 0, false, port_error + "\"80x\""},
        {{"--serve", "--port", ""}, std::nullopt, 0, false, port_error + "\"\""},
        {{"--serve", "--port", "99999999999999999999"},
         std::nullopt,
         0,
         false,
         port_error + "\"99999999999999999999\""},
        {{"--serve", "--port"}, std::nullopt, 0, false, "--port: expected a number after it"},
        {{"--serve", "--verbose"}, std::nullopt, 0, false, "unknown argument \"--verbose\""},
        {{"--port", "80"}, std::nullopt, 0, false, "unknown argument \"--port\""},
        {{"--help", "--serve"}, std::nullopt, 0, false, "unknown argument \"--help\""},
    };
    for (const auto& c : cases) {
        std::string what;
        // Joins the arguments into a label attached to each failure, so a failing case can be
        // identified.
        for (const char* a : c.args) what += std::string(a) + " ";
        const auto got = read(c.args);
        if (!c.mode) {
            ASSERT_FALSE(got) << what;
            EXPECT_EQ(got.error().to_string(), c.error) << what;
            continue;
        }
        // The error text is streamed only when the assertion fails.
        ASSERT_TRUE(got) << what << got.error().to_string();
        EXPECT_EQ(got->mode, *c.mode) << what;
        EXPECT_EQ(got->port, c.port) << what;
        EXPECT_EQ(got->test_mode, c.test_mode) << what;
    }
}

}  // namespace
}  // namespace corvane::shell
