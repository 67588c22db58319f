/*
 * Runs the host step of a sync. sync_hosts_step sends a GET for the server's host list, reads the
 * reply and hands it to decide, which compares the server's updatedAt with the vault file's
 * modification time at 100 ns. A later server time leads to pull, which decodes the items and
 * rewrites the local host file. Otherwise the local entries are loaded and are either reported up
 * to date or sent whole by push as a PUT. Each branch here ends in a single call of done, with an
 * outcome or an error text.
 */
#include "account/host_sync.h"

#include <sys/stat.h>

#include "records/sync_forms.h"

namespace corvane::shell {

namespace {

using StepDone = std::function<void(AccountResult<SyncStepOutcome>)>;

constexpr std::string_view kHostsPath = "/api/v1/sync/hosts";

// The outcome carries the server's own updatedAt, so the reported time is that of the copy now
// held on both sides.
void pull(const HostVault& vault, SyncHostsResponse reply, const StepDone& done) {
    auto hosts = host_entries_from_values(std::move(reply.hosts));
    if (!hosts) return done(std::unexpected("server returned malformed hosts: " + hosts.error()));
    if (auto written = write_host_entries(vault.path(), *hosts); !written)
        return done(std::unexpected(written.error().to_string()));
    done(SyncStepOutcome{"pulled", hosts->size(), reply.updated_at});
}

// The count is taken before the hosts are moved into the body. The outcome's time is the updatedAt
// from the server's reply to the PUT, not the local clock.
void push(AccountClientPtr client, std::vector<HostEntry> hosts, StepDone done) {
    const std::uint64_t count = hosts.size();
    // Generic values order each host's members by key.
    nlohmann::json body = {{"hosts", host_entries_to_values(std::move(hosts))}};
    std::string text;
    // dump throws on a string that is not valid UTF-8. The exception's text becomes the step's
    // error, and nothing is sent.
    try {
        text = body.dump();
    } catch (const nlohmann::json::exception& e) {
        return done(std::unexpected(std::string(e.what())));
    }
    send_account_request(std::move(client),
                         AccountRequest{HttpMethod::Put, std::string(kHostsPath), std::move(text),
                                        Authenticated::Yes},
                         [count, done = std::move(done)](AccountResult<HttpReply> reply) {
                             if (!reply) return done(std::unexpected(reply.error()));
                             auto stored = read_sync_hosts_response(*reply);
                             if (!stored) return done(std::unexpected(stored.error()));
                             done(SyncStepOutcome{"pushed", count, stored->updated_at});
                         });
}

// Only a strictly later server time pulls. Without a pull, the step reports up to date when both
// lists are empty, or when the local list has entries and the two times match. Any other case
// pushes.
void decide(AccountClientPtr client, const HostVault& vault, SyncHostsResponse remote,
            StepDone done) {
    // Read after the reply, so a write made meanwhile counts.
    const UtcTime local = to_100ns(file_time(vault.path()));
    // A missing or unreadable file dates the local copy at the default time, so any server copy
    // stamped after it is pulled.
    if (to_100ns(remote.updated_at) > local) return pull(vault, std::move(remote), done);

    auto hosts = load_host_entries(vault.dir);
    if (!hosts) return done(std::unexpected(hosts.error().to_string()));
    // Nothing is stored on either side, so the time reported is the current one.
    if (remote.hosts.empty() && hosts->empty())
        return done(SyncStepOutcome{"upToDate", 0, utc_now()});
    if (!hosts->empty() && local == to_100ns(remote.updated_at))
        return done(SyncStepOutcome{"upToDate", hosts->size(), utc_now()});
    push(std::move(client), std::move(*hosts), std::move(done));
}

}  // namespace

// Any stat failure returns a default UtcTime. Otherwise the seconds and nanoseconds of st_mtim are
// kept at full precision, and rounding to 100 ns is left to the caller.
UtcTime file_time(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

void sync_hosts_step(AccountClientPtr client, HostVault vault, StepDone done) {
    // A copy is kept because client itself is moved into the GET call, and the reply handler needs
    // its own to push.
    auto next = client;
    AccountRequest get{HttpMethod::Get, std::string(kHostsPath)};
    // Gives an oversized reply the too_many_entries text for hosts in place of the client's
    // generic size text.
    get.too_large_text = too_many_entries("hosts");
    send_account_request(std::move(client), std::move(get),
                         [client = std::move(next), vault = std::move(vault),
                          done = std::move(done)](AccountResult<HttpReply> reply) mutable {
                             if (!reply) return done(std::unexpected(reply.error()));
                             auto remote = read_pulled_hosts(*reply);
                             if (!remote) return done(std::unexpected(remote.error()));
                             decide(std::move(client), vault, std::move(*remote), std::move(done));
                         });
}

}  // namespace corvane::shell
