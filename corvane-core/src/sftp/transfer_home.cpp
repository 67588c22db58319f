#include "sftp/transfer_home.h"

#include <utility>

namespace corvane::sftp {

TransferHome::TransferHome(std::shared_ptr<SftpClient> client, LocalExecutor strand)
    : client_(std::move(client)), strand_(std::move(strand)) {}

std::shared_ptr<TransferHome> TransferHome::make(std::shared_ptr<SftpClient> client,
                                                 LocalExecutor strand) {
    std::shared_ptr<TransferHome> home(new TransferHome(std::move(client), std::move(strand)));
    // After every completion the owner thread still runs for the transfer.
    home->end_ = home->client_->on_connection_end(
        [weak = std::weak_ptr<TransferHome>(home)](const std::string&) {
            if (auto self = weak.lock()) self->local([self] { self->owner_gone(); });
        });
    return home;
}

void TransferHome::post(LocalJob job) {
    // Shared, not copied: a job may carry a batch of file bytes.
    auto shared = std::make_shared<LocalJob>(std::move(job));
    if (client_->post([shared] { (*shared)(); })) return;
    local([self = shared_from_this(), shared] {
        if (!self->owner_gone_) return self->parked_.push_back(std::move(*shared));
        (*shared)();
    });
}

void TransferHome::owner_gone() {
    owner_gone_ = true;
    auto parked = std::exchange(parked_, {});
    for (auto& job : parked) job();
}

}  // namespace corvane::sftp
