#pragma once
// The root of every screen: publishes the services to the widgets inside it, keeps the
// theme in step with the settings and the desktop, and stacks, bottom to top: the page
// (portal banner band above the desktop shell), the in-app dialogs, the device's rating
// overlay, short messages, and the approval prompt, so an incoming approval is answerable
// whatever else is open. Besides its window it keeps the device's session bar. The host's
// main window sets it as its central widget.

#include <QWidget>
#include <functional>
#include <memory>

#include "app/main/app_scope.h"
#include "app/main/app_services.h"
#include "app/ui/session/session_view_factory.h"
#include "platform/color_scheme.h"
#include "platform/reduced_motion.h"

namespace lumora::ui {

class ThemeController;
class DesktopShell;
class ToastHost;
class DialogHost;
class ApprovalPrompt;
class DeviceRatingOverlay;
class UpdateFeed;
class SessionBar;

class LumoraApp : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kMinimumSize{560, 520};

    explicit LumoraApp(std::shared_ptr<const app::AppServices> services, QWidget* parent = nullptr);
    // With a given desktop colour preference (tests, previews).
    LumoraApp(std::shared_ptr<const app::AppServices> services,
              std::unique_ptr<platform::ColorScheme> scheme, QWidget* parent = nullptr);
    ~LumoraApp() override;

    const app::AppServices& services() const { return scope_->services(); }
    ThemeController& theme() const { return *theme_; }
    DesktopShell& shell() const { return *shell_; }
    DialogHost& dialogs() const { return *dialogs_; }
    ToastHost& messages() const { return *toasts_; }
    ApprovalPrompt& approval() const { return *approval_; }
    DeviceRatingOverlay& ratingOverlay() const { return *rating_; }
    // The device's always-on-top window while a session is let in.
    SessionBar& sessionBar() const { return *sessionBar_; }
    // The update service's feed; null without an update service.
    UpdateFeed* updates() const { return updates_; }

    // Hooks for the pieces that join the shell later; set them before sessions open.
    // The view of each session tab (the session view when unset).
    void setSessionViewFactory(SessionViewFactory factory);
    // What the gear button at the end of the tab strip opens (the settings dialog when
    // unset); it belongs in an in-app dialog (openInAppDialog), never a top-level one.
    void setSettingsOpener(std::function<void(QWidget* context)> open);
    // A banner under the tab strip (the update banner comes with an update service);
    // the shell takes it.
    void setUpdateBanner(QWidget* banner);

private:
    app::AppScope* scope_;
    std::unique_ptr<platform::ColorScheme> scheme_;
    ThemeController* theme_;
    DesktopShell* shell_;
    ToastHost* toasts_;
    DeviceRatingOverlay* rating_;
    DialogHost* dialogs_;
    ApprovalPrompt* approval_;
    UpdateFeed* updates_ = nullptr;
    std::unique_ptr<platform::ReducedMotion> motion_;
    std::unique_ptr<SessionBar> sessionBar_;  // a top-level window: owned, not parented
};

}  // namespace lumora::ui
