#include "app/command_line.h"

#include <charconv>
#include <string_view>

#include "util/try.h"

namespace corvane::shell {

namespace {

Result<std::uint16_t> read_port(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || stop != end || value > 65535)
        return fail(
            CoreError::text("--port: expected a number from 1 to 65535 (0 for any free "
                            "port), got \"" +
                            std::string(text) + "\""));
    return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<CommandLine> read_command_line(std::span<const char* const> args) {
    CommandLine line;
    if (args.empty()) return line;
    const std::string_view first = args[0];
    if (args.size() == 1 && (first == "--help" || first == "-h")) {
        line.mode = CommandLine::Mode::help;
        return line;
    }
    if (args.size() == 1 && first == "--version") {
        line.mode = CommandLine::Mode::version;
        return line;
    }
    if (first != "--serve")
        return fail(CoreError::text("unknown argument \"" + std::string(first) + "\""));
    line.mode = CommandLine::Mode::serve;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--test-mode") {
            line.test_mode = true;
        } else if (a == "--port") {
            if (i + 1 == args.size())
                return fail(CoreError::text("--port: expected a number after it"));
            line.port = CORVANE_TRY(read_port(args[++i]));
        } else {
            return fail(CoreError::text("unknown argument \"" + std::string(a) + "\""));
        }
    }
    return line;
}

std::string usage_text() {
    return "usage: corvane                            the desktop window\n"
           "       corvane --serve [--port N] [--test-mode]\n"
           "                                          serves the page to a browser on 127.0.0.1\n"
           "       corvane --help | --version\n";
}

}  // namespace corvane::shell
