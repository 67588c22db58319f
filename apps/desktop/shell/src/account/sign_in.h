#pragma once

// Sign-up and sign-in: the e-mail address and password go to the server;
// its answer becomes the signed-in account, the hosts are synchronised once
// and a stored push device token is registered again.

#include <cstddef>
#include <functional>
#include <string>

#include "account/account_replies.h"
#include "account/account_status.h"

namespace corvane::shell {

enum class SignIn { Login, Register };

// A longer token is refused at sign-in ("server returned malformed
// token"), and nothing is stored.
inline constexpr std::size_t kMostTokenBytes = 8u << 10;

// The hosts' sync step that follows a sign-in (the sync sits above the
// account); `done` runs when it has ended, whatever its outcome.
using HostsStep = std::function<void(AccountClientPtr client, std::function<void()> done)>;

// One request (auth/login or auth/register, never with a bearer token);
// on success the post-login steps run and `done` gets the new status. A
// failure changes nothing. `done` runs on a runtime worker (or at once
// when nothing could be sent).
void sign_in(AccountClientPtr client, HostsStep hosts_step, SignIn kind, std::string email,
             std::string password, std::function<void(Result<AccountStatus>)> done);

// Stores and saves the account of `auth`, runs the hosts step and, when a
// device token is stored, registers it; both outcomes are dropped and no
// event is sent. Cannot fail.
void run_post_login_steps(AccountClientPtr client, HostsStep hosts_step, AuthResponse auth,
                          std::function<void(AccountStatus)> done);

}  // namespace corvane::shell
