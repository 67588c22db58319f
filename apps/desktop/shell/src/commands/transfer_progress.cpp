#include "commands/transfer_progress.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "ipc/runtime.h"
#include "json/event_payload.h"
#include "util/page_events.h"

namespace corvane::shell {

namespace {

using json::field;
using T = TransferProgress;

constexpr auto kProgressFields = json::table<T>(
    "TransferProgress", field<&T::direction>("direction", json::as_text),
    field<&T::transferred>("transferred", json::as_u64), field<&T::total>("total", json::as_u64),
    field<&T::done>("done", json::as_bool), field<&T::error>("error", json::as_nullable_text));

}  // namespace

std::string to_json_text(const TransferProgress& p) {
    return json::payload(kProgressFields, p).text;
}

bool TransferProgressCallback::report(std::uint64_t transferred, std::uint64_t total) {
    const TransferProgress progress{direction_, transferred, total, false, std::nullopt};
    return hub_->publish_message(name_, event_message(name_, to_json_text(progress))).room;
}

void TransferProgressCallback::when_room(std::function<void()> resume) {
    hub_->when_room(name_, std::move(resume));
}

void spawn_transfer(std::shared_ptr<EventHub> hub, std::uint64_t session_id,
                    std::string_view direction, TransferBody body) {
    std::string name = page_events::sftp_progress(session_id);
    auto reporter = std::make_unique<TransferProgressCallback>(hub, name, direction);
    body(std::move(reporter),
         [hub = std::move(hub), name = std::move(name), direction](Result<void> result) {
             TransferProgress final_event{direction, 0, 0, true, std::nullopt};
             if (!result) final_event.error = result.error().to_string();
             hub->publish_message(name, event_message(name, to_json_text(final_event)));
         });
}

sftp::LocalExecutor transfer_file_executor() {
    return [strand = boost::asio::make_strand(blocking_pool())](sftp::LocalJob job) {
        boost::asio::post(strand, std::move(job));
    };
}

}  // namespace corvane::shell
