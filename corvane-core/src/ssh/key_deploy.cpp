#include "ssh/key_deploy.h"

#include "keys/ssh_key.h"

namespace corvane {

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

Result<void> check_public_key_line(std::string_view line) {
    const bool one_line =
        line.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
    if (!one_line || !parse_public_key_line(line))
        return fail(CoreError::key("invalid public key line"));
    return {};
}

std::string deploy_command(std::string_view key_line) {
    const std::string key = shell_quote(key_line);
    const std::string file = "~/.ssh/authorized_keys";
    return "mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch " + file + " && chmod 600 " + file +
           " && (grep -qxF -e " + key + " " + file + " || { { test ! -s " + file +
           " || test -z \"$(tail -c 1 " + file + ")\" || echo >> " + file +
           "; } && printf '%s\\n' " + key + " >> " + file + "; })";
}

Result<void> deploy_outcome(const RemoteRun& run) {
    if (run.refused)
        return fail(CoreError::text("deploy failed: the server refused to run the command"));
    if (!run.exit_status)
        return fail(CoreError::text("deploy failed (no exit status): " + run.output));
    if (*run.exit_status != 0)
        return fail(CoreError::text("deploy failed (exit " + std::to_string(*run.exit_status) +
                                    "): " + run.output));
    return {};
}

}  // namespace corvane
