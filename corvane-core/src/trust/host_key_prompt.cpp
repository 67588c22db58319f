#include "trust/host_key_prompt.h"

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

nlohmann::ordered_json host_key_prompt_payload(std::string_view request_id,
                                               const HostKeyQuery& query) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["requestId"] = request_id;
    j["host"] = query.host;
    j["port"] = query.port;
    j["keyType"] = query.key_type;
    j["fingerprintSha256"] = query.fingerprint_sha256;
    j["changed"] = query.changed;
    return j;
}

HostKeyPromptCallback make_host_key_prompt(std::shared_ptr<EventSink> events,
                                           std::shared_ptr<HostKeySenders> senders) {
    return [events = std::move(events), senders = std::move(senders)](const HostKeyQuery& query) {
        auto [sender, receiver] = make_oneshot<bool>();
        const std::string request_id = new_uuid_v4();
        // The slot exists before the page can learn the id.
        senders->insert(request_id, std::move(sender));
        std::string payload;
        try {
            payload = host_key_prompt_payload(request_id, query).dump();
        } catch (const nlohmann::json::exception&) {
            payload.clear();  // a host text that is not UTF-8 cannot be shown
        }
        if (payload.empty() || !events->emit(page_events::kHostKeyPrompt, std::move(payload))) {
            // Dropping the sender closes the channel: the check rejects.
            (void)senders->take(request_id);
        }
        return std::move(receiver);
    };
}

std::expected<void, std::string> resolve_host_key(HostKeySenders& senders,
                                                  std::string_view request_id, bool accept) {
    auto sender = senders.take(request_id);
    if (!sender) return std::unexpected(std::string(kUnknownHostKeyRequest));
    (void)sender->send(accept);
    return {};
}

}  // namespace corvane
