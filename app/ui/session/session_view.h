#pragma once
// The content of one session's tab: the toolbar above the remote picture, and over the
// picture whatever the session's state calls for: the waiting or rebooting note, the
// warning that the device allows no control, the last command's result, and after the
// end the ended screen with the rating card. Announces the recordings the session saves
// and the recorder's errors. Everything shown comes from the session.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/support/support_service.h"
#include "app/support/support_session.h"
#include "app/ui/shell/confirm_dialog.h"
#include "core/clock.h"

namespace lumora::ui {

class CenterNote;
class EndedOverlay;
class RemoteScreen;
class NoticeBar;
class SecondTicker;
class SessionToolbar;

class SessionView : public QWidget {
    Q_OBJECT
public:
    SessionView(std::shared_ptr<support::SupportSession> session, std::function<void()> close,
                support::SupportService& support, core::Clock& clock, QWidget* parent = nullptr);
    ~SessionView() override;

    support::SupportSession& session() const { return *session_; }
    SessionToolbar& toolbar() const { return *toolbar_; }
    RemoteScreen& screen() const { return *screen_; }
    // The overlays; each shown only in its state.
    CenterNote& connectingNote() const { return *connecting_; }
    CenterNote& rebootingNote() const { return *rebooting_; }
    NoticeBar& controlWarning() const { return *warning_; }
    NoticeBar& resultBar() const { return *result_; }
    EndedOverlay& ended() const { return *ended_; }
    // The confirmation this view has open; null when none.
    ConfirmDialog* confirmation() const { return confirm_.data(); }

    // The rebooting note's text for a wait until resumeUntil (none: not known).
    static QString rebootingText(std::optional<core::WallTime> resumeUntil);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _refresh();
    void _announce();
    void _showWaiting(core::WallTime now);
    void _placeOverlays();
    void _confirm(const QString& title, const QString& text, const QString& label,
                  protocol::ControlMessage message);
    void _reboot();
    void _ctrlAltDel(const QString& value);
    void _toggleRecording();

    std::shared_ptr<support::SupportSession> session_;
    support::SupportService& support_;
    core::Clock& clock_;
    SessionToolbar* toolbar_;
    QWidget* area_;
    RemoteScreen* screen_;
    CenterNote* connecting_;
    CenterNote* rebooting_;
    SecondTicker* waitTicker_;
    NoticeBar* warning_;
    NoticeBar* result_;
    EndedOverlay* ended_;
    QPointer<ConfirmDialog> confirm_;
    std::optional<std::string> lastError_;
    std::optional<std::pair<std::string, bool>> shownResult_;  // the result bar's, if up
    core::Timer resultTimer_;
};

}  // namespace lumora::ui
