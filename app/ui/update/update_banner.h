#pragma once
// Under the tab strip: "a new version is ready" with a button to install it now, shown
// only while a verified installer waits (usually for a session to end). While no session
// runs it pulses gently, unless the desktop asks for fewer animations.

#include <QPointer>
#include <QWidget>

#include "app/device/device_service.h"
#include "app/support/support_service.h"
#include "app/ui/update/update_feed.h"
#include "platform/reduced_motion.h"

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace lumora::ui {

class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    // Everything given must outlive the banner.
    UpdateBanner(UpdateFeed& feed, device::DeviceService& device, support::SupportService& support,
                 platform::ReducedMotion& motion, QWidget* parent = nullptr);

    QString text() const;
    QPushButton* installButton() const { return install_; }
    bool pulsing() const;
    // The pulse value after easing, 0 (faintest) to 1.
    double pulse() const { return t_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _refresh();
    void _sync();
    QCoro::Task<void> _install();

    UpdateFeed& feed_;
    platform::ReducedMotion& motion_;
    QLabel* text_;
    QPushButton* install_;
    QVariantAnimation* pulse_;
    double t_ = 0;
};

}  // namespace lumora::ui
