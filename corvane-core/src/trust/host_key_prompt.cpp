#include "trust/host_key_prompt.h"

#include "json/event_payload.h"
#include "util/page_events.h"
#include "util/random.h"

namespace corvane {

void HostKeySenders::insert(std::string request_id, OneshotSender<bool> sender) {
    std::lock_guard lock(mu_);
    senders_.insert_or_assign(std::move(request_id), std::move(sender));
}

std::optional<OneshotSender<bool>> HostKeySenders::take(std::string_view request_id) {
    std::lock_guard lock(mu_);
    auto it = senders_.find(std::string(request_id));
    if (it == senders_.end()) return std::nullopt;
    std::optional<OneshotSender<bool>> out(std::move(it->second));
    senders_.erase(it);
    return out;
}

std::size_t HostKeySenders::pending() const {
    std::lock_guard lock(mu_);
    return senders_.size();
}

namespace {

// What the page is asked: the query under the id its answer names.
struct HostKeyPrompt {
    std::string_view request_id;
    HostKeyQuery query;
};

using json::as_bool;
using json::as_port;
using json::as_text;
using json::field;
using Q = HostKeyQuery;
using P = HostKeyPrompt;

constexpr auto kPromptFields = json::table<P>(
    "HostKeyPrompt", field<&P::request_id>("requestId", as_text),
    field<&P::query, &Q::host>("host", as_text), field<&P::query, &Q::port>("port", as_port),
    field<&P::query, &Q::key_type>("keyType", as_text),
    field<&P::query, &Q::fingerprint_sha256>("fingerprintSha256", as_text),
    field<&P::query, &Q::changed>("changed", as_bool));

}  // namespace

json::Payload host_key_prompt_payload(std::string_view request_id, const HostKeyQuery& query) {
    return json::payload(kPromptFields, HostKeyPrompt{request_id, query});
}

HostKeyPromptCallback make_host_key_prompt(std::shared_ptr<EventSink> events,
                                           std::shared_ptr<HostKeySenders> senders) {
    return [events = std::move(events), senders = std::move(senders)](const HostKeyQuery& query) {
        auto [sender, receiver] = make_oneshot<bool>();
        const std::string request_id = new_uuid_v4();
        // The slot exists before the page can learn the id.
        senders->insert(request_id, std::move(sender));
        auto payload = host_key_prompt_payload(request_id, query);
        // A host text that is not UTF-8 cannot be shown as it is: no prompt.
        if (payload.replaced ||
            !events->emit(page_events::kHostKeyPrompt, std::move(payload.text))) {
            // Dropping the sender closes the channel: the check rejects.
            (void)senders->take(request_id);
        }
        return std::move(receiver);
    };
}

Result<void> resolve_host_key(HostKeySenders& senders, std::string_view request_id, bool accept) {
    auto sender = senders.take(request_id);
    if (!sender) return fail(CoreError::text(std::string(kUnknownHostKeyRequest)));
    (void)sender->send(accept);
    return {};
}

}  // namespace corvane
