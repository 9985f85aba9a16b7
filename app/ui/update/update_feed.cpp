/*
 * Adapts the update service to the feed interface by forwarding queries and requests, keeping no
 * state of its own beyond the reference.
 */
#include "app/ui/update/update_feed.h"

#include "app/update/update_service.h"

namespace lumora::ui {

UpdateServiceFeed::UpdateServiceFeed(update::UpdateService& service, QObject* parent)
    : UpdateFeed(parent), service_(service) {
    // Signal to signal: listeners of the feed hear the service's changes without knowing the
    // service.
    connect(&service_, &update::UpdateService::changed, this, &UpdateFeed::changed);
}

std::string UpdateServiceFeed::status() const {
    return service_.status();
}
std::optional<std::string> UpdateServiceFeed::readyVersion() const {
    return service_.readyVersion();
}
bool UpdateServiceFeed::sessionActive() const {
    // The service's busy state is what the feed presents as an active session.
    return service_.busy();
}
QCoro::Task<void> UpdateServiceFeed::check(bool manual) {
    return service_.check(manual);
}
QCoro::Task<std::string> UpdateServiceFeed::installNow() {
    return service_.installNow();
}

}  // namespace lumora::ui
