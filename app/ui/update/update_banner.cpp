/*
 * Announces a waiting update and starts its installation from a button, with a pulsing box as the
 * eye-catcher. _refresh takes the version from the feed and sets text and visibility; _sync
 * decides separately whether the pulse should run. Device, support and motion changes go to _sync
 * alone, since they can affect the pulse but not the message. The animation writes the eased value
 * t_, from which paintEvent derives the opacity of fill and border.
 */
#include "app/ui/update/update_banner.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVariantAnimation>

#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/text_label.h"
#include "core/detached.h"

namespace lumora::ui {
namespace {

const QColor kBlue{0x1F, 0x84, 0xE8};
// One way of the pulse; it runs forward and back.
constexpr int kHalfPulseMs = 700;

}  // namespace

UpdateBanner::UpdateBanner(UpdateFeed& feed, device::DeviceService& device,
                           support::SupportService& support, platform::ReducedMotion& motion,
                           QWidget* parent)
    : QWidget(parent),
      feed_(feed),
      motion_(motion),
      text_(textLabel({}, 13.5)),
      install_(makeButton(QStringLiteral("Обновить"), ButtonVariant::primary)),
      pulse_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("update-banner"));
    auto* box = new QWidget;
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 8, 12, 8);
    boxRow->setSpacing(10);
    boxRow->addWidget(new IconView(Icon::update, 20, kBlue), 0, Qt::AlignVCenter);
    boxRow->addWidget(text_, 1, Qt::AlignVCenter);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    row->addWidget(box, 1);
    row->addWidget(install_, 0, Qt::AlignVCenter);

    // Forward and back as one loop, eased each way.
    pulse_->setStartValue(0.0);
    // The range 0 to 2 holds both directions, so each loop ends at the faintness it began with and
    // repeats without a jump.
    pulse_->setEndValue(2.0);
    pulse_->setDuration(2 * kHalfPulseMs);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double v = value.toDouble();
        // Values above 1 are mirrored: 1.75 becomes 0.25, which eases to 0.0625, the same as on
        // the way up.
        t_ = QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(v <= 1 ? v : 2 - v);
        update();
    });

    connect(install_, &QPushButton::clicked, this,
            [this] { core::startDetached(_install(), "[update] install now"); });
    connect(&feed_, &UpdateFeed::changed, this, &UpdateBanner::_refresh);
    connect(&device, &device::DeviceService::changed, this, &UpdateBanner::_sync);
    connect(&support, &support::SupportService::changed, this, &UpdateBanner::_sync);
    // The listener is the motion source's one; it ends with the banner through the pointer.
    motion_.onChange([self = QPointer(this)] {
        if (self) {
            self->_sync();
        }
    });
    _refresh();
}

QString UpdateBanner::text() const {
    return text_->text();
}

bool UpdateBanner::pulsing() const {
    return pulse_->state() == QAbstractAnimation::Running;
}

void UpdateBanner::_refresh() {
    const auto ready = feed_.readyVersion();
    text_->setText(ready ? QStringLiteral("Доступна новая версия Lumora ") +
                               QString::fromStdString(*ready) + QStringLiteral(".")
                         : QString());
    setVisible(ready.has_value());
    _sync();
}

void UpdateBanner::_sync() {
    // Asked afresh on each call, so the order in which the sources report their changes does not
    // matter.
    const bool run =
        feed_.readyVersion().has_value() && !feed_.sessionActive() && !motion_.reduce();
    // Started only when idle, so repeated notifications do not disturb a pulse under way.
    if (run && !pulsing()) {
        pulse_->start();
    } else if (!run && pulsing()) {
        pulse_->stop();
        // Stopping leaves the last value in place; resetting it returns the box to its faintest
        // look instead of freezing it mid-pulse.
        t_ = 0;
        update();
    }
}

void UpdateBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _sync();
}

QCoro::Task<void> UpdateBanner::_install() {
    // The banner may be destroyed while the installation is awaited, so after the co_await members
    // are reached only once this pointer has been tested.
    const QPointer<UpdateBanner> self(this);
    const std::string text = co_await feed_.installNow();
    // An empty text means there is nothing to report, and a banner no longer visible stays silent.
    if (self && !text.empty() && self->isVisible()) {
        showMessage(self, QString::fromStdString(text));
    }
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Item 0 is the box, because the constructor adds it before the button; changing that order
    // would move the painted frame.
    QWidget* box = layout()->itemAt(0)->widget();
    QColor fill = kBlue;
    // The fill's opacity runs from 0.12 to 0.40 and the border's from 0.25 to 1.
    fill.setAlphaF(static_cast<float>(0.12 + 0.28 * t_));
    QColor border = kBlue;
    border.setAlphaF(static_cast<float>(0.25 + 0.75 * t_));
    p.setPen(QPen(border, 1.5));
    p.setBrush(fill);
    // Inset by half the 1.5 pen width, so the stroke stays inside the box and is not clipped.
    p.drawRoundedRect(QRectF(box->geometry()).adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
}

}  // namespace lumora::ui
