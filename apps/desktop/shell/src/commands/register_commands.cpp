#include "commands/register_commands.h"

#include "commands/commands_account.h"
#include "commands/commands_api_keys.h"
#include "commands/commands_forward.h"
#include "commands/commands_keys.h"
#include "commands/commands_known_hosts.h"
#include "commands/commands_local.h"
#include "commands/commands_notifications.h"
#include "commands/commands_platform.h"
#include "commands/commands_records.h"
#include "commands/commands_sftp.h"
#include "commands/commands_ssh.h"

namespace corvane::shell {

void register_commands(Dispatcher& d) {
    register_platform_commands(d);
    register_local_commands(d);
    register_known_hosts_commands(d);
    register_record_commands(d);
    register_key_commands(d);
    register_account_commands(d);
    register_notification_commands(d);
    register_api_key_commands(d);
    register_ssh_commands(d);
    register_forward_commands(d);
    register_sftp_commands(d);
}

}  // namespace corvane::shell
