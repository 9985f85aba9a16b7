#include "app/ui/shell/desktop_shell.h"

#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/home/desktop_home.h"
#include "app/ui/session/session_view.h"
#include "app/ui/shell/confirm_dialog.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/shell_tab.h"
#include "app/ui/shell/tab_strip.h"
#include "app/ui/shell/toast_host.h"
#include "core/detached.h"

namespace lumora::ui {

DesktopShell::DesktopShell(const app::AppServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      strip_(new TabStrip),
      bannerSlot_(new QVBoxLayout),
      content_(new QStackedWidget),
      home_(new DesktopHome(services.device, services.support, services.clock)) {
    setObjectName(QStringLiteral("desktop-shell"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(strip_);
    bannerSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerSlot_);
    column->addWidget(content_, 1);
    content_->addWidget(home_);

    connect(strip_->homeTab(), &ShellTab::tapped, this, [this] { select(nullptr); });
    connect(strip_->gearButton(), &QToolButton::clicked, this, [this] {
        if (openSettings_) {
            openSettings_(this);
        }
    });
    support::SupportService& support = services_.support;
    connect(&support, &support::SupportService::changed, this, &DesktopShell::_sync);
    connect(&support, &support::SupportService::sessionOpened, this,
            [this](const std::shared_ptr<support::SupportSession>& session) {
                _sync();
                select(session);
            });
    connect(&support, &support::SupportService::feedMessage, this,
            [this](const QString& text) { showMessage(this, text); });
    _sync();
}

DesktopShell::~DesktopShell() = default;

void DesktopShell::setBanner(QWidget* banner) {
    bannerSlot_->addWidget(banner);
}

QWidget* DesktopShell::viewOf(const support::SupportSession* session) const {
    const auto it = entries_.find(session);
    return it == entries_.end() ? nullptr : it->second.view;
}

ShellTab* DesktopShell::tabOf(const support::SupportSession* session) const {
    const auto it = entries_.find(session);
    return it == entries_.end() ? nullptr : it->second.tab;
}

QWidget* DesktopShell::currentPage() const {
    return content_->currentWidget();
}

void DesktopShell::select(const std::shared_ptr<support::SupportSession>& session) {
    selected_ = session != nullptr && entries_.count(session.get()) != 0
                    ? std::weak_ptr<support::SupportSession>(session)
                    : std::weak_ptr<support::SupportSession>();
    _show();
}

std::function<void()> DesktopShell::_closer(
    const std::shared_ptr<support::SupportSession>& session) {
    support::SupportService* support = &services_.support;
    std::weak_ptr<support::SupportSession> weak = session;
    return [support, weak] {
        if (auto s = weak.lock()) {
            core::startDetached(support->close(s), "[support] close session");
        }
    };
}

std::function<void()> DesktopShell::_askToClose(
    const std::shared_ptr<support::SupportSession>& session) {
    std::weak_ptr<support::SupportSession> weak = session;
    return [this, weak, close = _closer(session)] {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        // A live session's × would end it at once and lose its rating: ask first. An ended
        // one has nothing more to lose.
        if (s->phase() == support::SessionPhase::ended) {
            close();
            return;
        }
        auto* dialog = new ConfirmDialog(QStringLiteral("Завершить сеанс?"),
                                         QStringLiteral("Сеанс с «") +
                                             QString::fromStdString(s->started().deviceName) +
                                             QStringLiteral("» завершится, вкладка закроется."),
                                         QStringLiteral("Завершить"), close);
        dialog->setObjectName(QStringLiteral("close-session-confirmation"));
        openInAppDialog(this, dialog);
    };
}

QWidget* DesktopShell::_makeView(const std::shared_ptr<support::SupportSession>& session) {
    auto close = _closer(session);
    if (factory_) {
        return factory_(session, close, content_);
    }
    return new SessionView(session, close, services_.support, services_.clock, content_);
}

void DesktopShell::_sync() {
    const auto& sessions = services_.support.sessions();
    // Views and tabs of sessions that left the list go with them: a kept view would keep
    // its session and renderer alive.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool listed = std::any_of(sessions.begin(), sessions.end(),
                                        [&](const auto& s) { return s.get() == it->first; });
        if (listed) {
            ++it;
            continue;
        }
        // Later: the close came from a button of this very tab or view.
        it->second.tab->hide();
        it->second.tab->deleteLater();
        content_->removeWidget(it->second.view);
        it->second.view->hide();
        it->second.view->deleteLater();
        it = entries_.erase(it);
    }
    std::vector<ShellTab*> order;
    for (const auto& session : sessions) {
        auto it = entries_.find(session.get());
        if (it == entries_.end()) {
            std::weak_ptr<support::SupportSession> weak = session;
            auto* tab = new ShellTab(Icon::screenShare, {}, _askToClose(session));
            QWidget* view = _makeView(session);
            content_->addWidget(view);
            it = entries_.emplace(session.get(), Entry{session, tab, view}).first;
            connect(tab, &ShellTab::tapped, this, [this, weak] { select(weak.lock()); });
            connect(session.get(), &support::SupportSession::changed, tab, [this, weak, tab] {
                if (auto s = weak.lock()) {
                    _refreshTab(s, tab);
                }
            });
        }
        _refreshTab(session, it->second.tab);
        order.push_back(it->second.tab);
    }
    strip_->arrange(order);
    _show();
}

void DesktopShell::_refreshTab(const std::shared_ptr<support::SupportSession>& session,
                               ShellTab* tab) {
    const bool ended = session->phase() == support::SessionPhase::ended;
    tab->set(ended ? Icon::brokenLink : Icon::screenShare,
             QString::fromStdString(session->started().deviceName));
}

void DesktopShell::_show() {
    const auto selected = selected_.lock();
    const auto it = selected ? entries_.find(selected.get()) : entries_.end();
    if (it == entries_.end()) {
        selected_.reset();
    }
    QWidget* page = it == entries_.end() ? static_cast<QWidget*>(home_) : it->second.view;
    content_->setCurrentWidget(page);
    strip_->homeTab()->setSelected(it == entries_.end());
    strip_->reveal(it == entries_.end() ? strip_->homeTab() : it->second.tab);
    for (auto& [key, entry] : entries_) {
        entry.tab->setSelected(it != entries_.end() && key == it->first);
    }
}

}  // namespace lumora::ui
