#pragma once
// The one top-level screen: the tab strip (home plus one tab per open support session),
// the slot for a banner under it, and the content area, which keeps every session's view
// alive and shows only the selected one. A newly opened session is selected; when the
// selected session leaves the list the home tab is. The support service's short
// messages are shown at the bottom of the window.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "app/main/app_services.h"
#include "app/ui/session/session_view_factory.h"

class QStackedWidget;
class QVBoxLayout;

namespace lumora::ui {

class DesktopHome;
class ShellTab;
class TabStrip;

class DesktopShell : public QWidget {
    Q_OBJECT
public:
    DesktopShell(const app::AppServices& services, QWidget* parent = nullptr);
    ~DesktopShell() override;

    void setSessionViewFactory(SessionViewFactory factory) { factory_ = std::move(factory); }
    void setSettingsOpener(std::function<void(QWidget*)> open) { openSettings_ = std::move(open); }
    // Under the tab strip; the shell takes it.
    void setBanner(QWidget* banner);

    // Null when the home tab is selected.
    std::shared_ptr<support::SupportSession> selected() const { return selected_.lock(); }
    void select(const std::shared_ptr<support::SupportSession>& session);
    // The view of session; null when it has none.
    QWidget* viewOf(const support::SupportSession* session) const;
    ShellTab* tabOf(const support::SupportSession* session) const;
    QWidget* currentPage() const;
    TabStrip& tabStrip() const { return *strip_; }
    DesktopHome& home() const { return *home_; }

private:
    struct Entry {
        std::weak_ptr<support::SupportSession> session;
        ShellTab* tab;
        QWidget* view;
    };

    void _sync();
    void _show();
    void _refreshTab(const std::shared_ptr<support::SupportSession>& session, ShellTab* tab);
    // Asks the support service to close session's tab.
    std::function<void()> _closer(const std::shared_ptr<support::SupportSession>& session);
    // The tab's ×: _closer, after a confirmation while the session is not over.
    std::function<void()> _askToClose(const std::shared_ptr<support::SupportSession>& session);
    QWidget* _makeView(const std::shared_ptr<support::SupportSession>& session);

    const app::AppServices& services_;
    TabStrip* strip_;
    QVBoxLayout* bannerSlot_;
    QStackedWidget* content_;
    DesktopHome* home_;
    std::map<const support::SupportSession*, Entry> entries_;
    std::weak_ptr<support::SupportSession> selected_;
    SessionViewFactory factory_;
    std::function<void(QWidget*)> openSettings_;
};

}  // namespace lumora::ui
