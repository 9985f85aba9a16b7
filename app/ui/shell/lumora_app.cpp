#include "app/ui/shell/lumora_app.h"

#include <QVBoxLayout>

#include "app/ui/home/approval_prompt.h"
#include "app/ui/home/session_bar.h"
#include "app/ui/rating/device_rating_overlay.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/shell/barrier.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/theme_controller.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/update/update_banner.h"
#include "app/ui/update/update_feed.h"

namespace lumora::ui {

LumoraApp::LumoraApp(std::shared_ptr<const app::AppServices> services, QWidget* parent)
    : LumoraApp(std::move(services), platform::ColorScheme::create(), parent) {}

LumoraApp::LumoraApp(std::shared_ptr<const app::AppServices> services,
                     std::unique_ptr<platform::ColorScheme> scheme, QWidget* parent)
    : QWidget(parent),
      scope_(new app::AppScope(std::move(services), this)),
      scheme_(std::move(scheme)),
      theme_(new ThemeController(scope_->services().settings, *scheme_, this)) {
    setObjectName(QStringLiteral("lumora-root"));
    // Below this the home page's cards are cut off; the window goes no narrower.
    setMinimumSize(kMinimumSize);
    setAttribute(Qt::WA_StyledBackground);
    const app::AppServices& s = scope_->services();
    // Children stack in the order they are made: the page, the in-app dialogs, the rating
    // overlay, the short messages, and the approval prompt on top.
    shell_ = new DesktopShell(s, this);
    dialogs_ = new DialogHost(this);
    rating_ = new DeviceRatingOverlay(s.device, s.clock, this);
    toasts_ = new ToastHost(s.clock, this);
    approval_ = new ApprovalPrompt(s.device, s.clock, this);
    // The portal band is part of the page, beneath every layer.
    approval_->lower();
    sessionBar_ = std::make_unique<SessionBar>(s.device);
    if (s.update != nullptr) {
        updates_ = new UpdateServiceFeed(*s.update, this);
        motion_ = platform::ReducedMotion::create();
        shell_->setBanner(new UpdateBanner(*updates_, s.device, s.support, *motion_));
    }
    shell_->setSettingsOpener(
        [this](QWidget* context) { openSettings(context, this->services(), updates_); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(approval_);
    column->addWidget(shell_, 1);
}

LumoraApp::~LumoraApp() = default;

void LumoraApp::setSessionViewFactory(SessionViewFactory factory) {
    shell_->setSessionViewFactory(std::move(factory));
}

void LumoraApp::setSettingsOpener(std::function<void(QWidget*)> open) {
    shell_->setSettingsOpener(std::move(open));
}

void LumoraApp::setUpdateBanner(QWidget* banner) {
    shell_->setBanner(banner);
}

}  // namespace lumora::ui
