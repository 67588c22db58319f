#pragma once

// The push device token kept in the account state. This platform obtains
// no token of its own; one that settings.json already holds is registered
// with the server after each sign-in, and withdrawn by push_unregister.

#include <functional>
#include <string>

#include "account/account_request.h"

namespace corvane::shell {

// POST /api/v1/devices/register with {"platform":"macos","token":...}.
void register_device(AccountClientPtr client, std::string device_token,
                     std::function<void(Result<void>)> done);

// Withdraws the stored device token from the server (only while signed in
// and when one is stored) and forgets it; a failed withdrawal keeps it.
// Signed out, or with none stored, it only saves settings.json again.
void unregister_device(AccountClientPtr client, std::function<void(Result<void>)> done);

}  // namespace corvane::shell
