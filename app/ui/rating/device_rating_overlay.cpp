#include "app/ui/rating/device_rating_overlay.h"

#include "app/ui/rating/rating_card.h"

namespace lumora::ui {

DeviceRatingOverlay::DeviceRatingOverlay(device::DeviceService& device, core::Clock& clock,
                                         QWidget* root)
    : Barrier(root), device_(device), clock_(clock) {
    setObjectName(QStringLiteral("device-rating-overlay"));
    connect(&device_, &device::DeviceService::changed, this, &DeviceRatingOverlay::refresh);
    refresh();
}

RatingCard* DeviceRatingOverlay::card() const {
    return up() ? qobject_cast<RatingCard*>(content()) : nullptr;
}

void DeviceRatingOverlay::refresh() {
    quality::RatingPrompt* prompt = device_.ratingPrompt();
    if (prompt == nullptr) {
        putDown();
        setContent(nullptr);
        return;
    }
    if (auto* card = qobject_cast<RatingCard*>(content())) {
        card->setPrompt(prompt);
    } else {
        setContent(new RatingCard(prompt, QStringLiteral("Сессия завершена"), clock_));
    }
    raiseUp();
}

}  // namespace lumora::ui
