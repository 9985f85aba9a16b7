/*
 * Joins the toolbar, the remote picture and the notes laid over it into one session's view. The
 * session holds the state: its changed signal leads to _refresh, which sets the widgets anew from
 * what the session reports, then places the overlays and announces recorder news. Commands go the
 * other way, from the toolbar's handlers to the session, with a confirmation first for restart and
 * sign-out. Work that takes time is started detached, and its outcome comes back through the
 * session's state.
 */
#include "app/ui/session/session_view.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/texts/formats.h"
#include "app/texts/session_texts.h"
#include "app/texts/system_command_texts.h"
#include "app/ui/session/center_note.h"
#include "app/ui/session/ended_overlay.h"
#include "app/ui/session/notice_bar.h"
#include "app/ui/session/remote_screen.h"
#include "app/ui/session/session_toolbar.h"
#include "app/ui/shell/confirm_dialog.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/second_ticker.h"
#include "core/detached.h"

namespace lumora::ui {
namespace {

using support::SessionPhase;

constexpr int kEdge = 12;
// Distance of the result bar from the bottom while the warning shows. It leaves 84 pixels for the
// warning above that bar's own 12-pixel edge.
constexpr int kAboveWarning = 96;
constexpr core::Duration kSavedMessageTime{10'000};
const QColor kWarningOrange{0xF7, 0x88, 0x01};
const QString kAwaitingScreen = QStringLiteral("Ожидаем экран устройства…");

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The session is taken by value on purpose: the coroutine's frame then owns a reference and keeps
// the session alive until the recorder call ends, even if the view is closed meanwhile.
QCoro::Task<void> record(std::shared_ptr<support::SupportSession> session, bool start) {
    if (start) {
        co_await session->startRecording();
    } else {
        co_await session->stopRecording();
    }
}

}  // namespace

SessionView::SessionView(std::shared_ptr<support::SupportSession> session,
                         std::function<void()> close, support::SupportService& support,
                         core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      support_(support),
      clock_(clock),
      area_(new QWidget),
      screen_(new RemoteScreen(session_, clock, area_)),
      connecting_(new CenterNote(kAwaitingScreen, area_)),
      rebooting_(new CenterNote({}, area_)),
      warning_(new NoticeBar(false, area_)),
      result_(new NoticeBar(true, area_)),
      ended_(new EndedOverlay(clock, std::move(close), area_)) {
    setObjectName(QStringLiteral("session-view"));
    toolbar_ = new SessionToolbar(
        *session_, clock,
        SessionToolbar::Handlers{
            .action =
                [this](const QString& name) {
                    // Sent without a check here, because the toolbar keeps these buttons disabled
                    // while there is no control.
                    session_->send(protocol::Control::action(name.toStdString()));
                },
            .reboot = [this] { _reboot(); },
            .ctrlAltDel = [this](const QString& value) { _ctrlAltDel(value); },
            .disconnect =
                [this] {
                    core::startDetached(support_.disconnect(session_), "[support] disconnect");
                },
            .toggleRecording = [this] { _toggleRecording(); },
        });
    // The warning is only read; the pointer goes through it to the picture.
    warning_->setAttribute(Qt::WA_TransparentForMouseEvents);
    warning_->setObjectName(QStringLiteral("session-control-warning"));
    result_->setObjectName(QStringLiteral("session-result"));
    // Ticks only while the note shows, on the wait's own seconds.
    waitTicker_ =
        new SecondTicker(clock, connecting_, [this](core::WallTime now) { _showWaiting(now); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar_);
    column->addWidget(area_, 1);
    // The overlays lie on top of each other and so are in no layout; the filter is what makes them
    // follow the area's size.
    area_->installEventFilter(this);
    // Clears the result in the session instead of hiding the bar, since the next _refresh would
    // show it again from the session's message.
    connect(result_, &NoticeBar::hideRequested, this, [this] { session_->clearResult(); });
    connect(session_.get(), &support::SupportSession::changed, this, &SessionView::_refresh);
    // An error the recorder holds from before this view is not news.
    if (const support::SessionRecorder* r = session_->recorder()) {
        lastError_ = r->error();
    }
    // Comes last, as it touches the widgets made above and, through _announce, compares the
    // recorder's error with the lastError_ just stored.
    _refresh();
}

SessionView::~SessionView() {
    // confirm_ is empty when no question is open or the dialog could not be opened.
    if (confirm_) {
        confirm_->close();
    }
}

// The full stop is added at the very end, so that it follows the bracket when a time is given: "в
// сети (ждём до …)." with one and "в сети." without.
QString SessionView::rebootingText(std::optional<core::WallTime> resumeUntil) {
    QString text = QStringLiteral(
        "Устройство перезагружается.\nПодтвердите подключение на устройстве, когда оно снова будет "
        "в сети");
    if (resumeUntil) {
        text += QStringLiteral(" (ждём до ") + qs(texts::formatClock(*resumeUntil)) +
                QStringLiteral(")");
    }
    return text + QStringLiteral(".");
}

// Can run at any moment and any number of times, as it derives the widgets' state from the session
// instead of from what changed. The few things that must happen once per event, the result's timer
// and the error message, are guarded by remembered values.
void SessionView::_refresh() {
    const SessionPhase phase = session_->phase();
    const bool ended = phase == SessionPhase::ended;
    // A question asked about the live session must not act on a later one (after a
    // reboot the same button would restart the device again).
    if (confirm_ && !session_->canControl()) {
        confirm_->close();
    }
    toolbar_->refresh();
    screen_->refresh();
    connecting_->setVisible(phase == SessionPhase::connecting);
    const auto& wait = session_->approvalDeadline();
    waitTicker_->setAnchor(wait ? std::optional(wait->at()) : std::nullopt);
    // Updates the text at once instead of leaving the old one until the next tick.
    _showWaiting(clock_.now());
    rebooting_->setVisible(phase == SessionPhase::rebooting);
    rebooting_->setText(rebootingText(session_->resumeUntil()));
    // Only a live session gets the warning; while connecting or rebooting, the notes in the centre
    // say what is going on.
    if (phase == SessionPhase::live && !session_->controlEnabled()) {
        warning_->show(
            QStringLiteral("На устройстве не включено удалённое управление: виден только экран. "
                           "Попросите включить «Lumora — управление» в специальных возможностях."),
            kWarningOrange, Icon::warning);
    } else {
        warning_->hide();
    }
    // After the end the overlay has its own text, so a leftover result is not shown.
    if (session_->message() && !ended) {
        result_->show(qs(*session_->message()), session_->ok());
        // A result goes by itself like the other short messages; each new one anew.
        const auto shown = std::make_pair(*session_->message(), session_->ok());
        // A refresh for another reason must not prolong the message. If the recorder changes three
        // seconds after a result appeared, the pair is equal and the running timer goes on. A
        // different text or outcome starts the full time again.
        if (shown != shownResult_) {
            shownResult_ = shown;
            resultTimer_ =
                clock_.singleShot(ToastHost::kDefaultDuration, [this] { session_->clearResult(); });
        }
    } else {
        result_->hide();
        // Forgetting the pair lets the same text count as new when it comes again, and cancelling
        // the timer keeps it from clearing a later result too early.
        shownResult_.reset();
        resultTimer_.cancel();
    }
    ended_->setVisible(ended);
    if (ended) {
        ended_->set(qs(session_->endText().value_or(std::string())), session_->rating(),
                    qs(session_->started().deviceName));
    }
    // Must follow the changes above: the position of the result depends on whether the warning is
    // hidden, and the heights depend on the texts.
    _placeOverlays();
    _announce();
}

// Called by the ticker and by _refresh. Without an approval deadline it falls back to the general
// waiting text.
void SessionView::_showWaiting(core::WallTime now) {
    const auto& wait = session_->approvalDeadline();
    connecting_->setText(wait ? qs(texts::approvalWaitText(wait->remaining(now)))
                              : kAwaitingScreen);
}

// Reports what the recorder has to say, a saved file first and then an error. It is called on each
// refresh and each show, so it must not repeat old news.
void SessionView::_announce() {
    support::SessionRecorder* r = session_->recorder();
    if (r == nullptr) {
        return;
    }
    if (auto saved = r->takePendingSaved()) {
        const QString what =
            r->atLimit() ? QStringLiteral("Запись остановлена: прошло 10 минут. Файл сохранён")
                         : QStringLiteral("Запись сохранена");
        hideMessage(this);
        // The session, not the view, owns the backend: the action must not outlive it.
        std::weak_ptr<support::SupportSession> weak = session_;
        showMessage(this, what + QStringLiteral(": ") + qs(saved->path), kSavedMessageTime,
                    ToastAction{QStringLiteral("Показать в папке"), [weak, file = *saved] {
                                    // A click after the session or its recorder is gone does
                                    // nothing. The file is copied into the action, since saved
                                    // ends with this block.
                                    if (auto s = weak.lock(); s && s->recorder()) {
                                        s->recorder()->backend().reveal(file);
                                    }
                                }});
    }
    // Compared with the last error seen, so one error gives one message. A cleared error is stored
    // without a message, so the same error counts as new if it returns later.
    if (r->error() != lastError_) {
        lastError_ = r->error();
        if (lastError_ && !lastError_->empty()) {
            showMessage(this, qs(*lastError_));
        }
    }
}

// The picture, the notes and the ended screen fill the area, while the two bars are stacked from
// the bottom. In an area of 800 by 600 a bar is 776 wide; the result ends at 588, or at 504 while
// the warning shows.
void SessionView::_placeOverlays() {
    const QRect all = area_->rect();
    screen_->setGeometry(all);
    connecting_->setGeometry(all);
    rebooting_->setGeometry(all);
    ended_->setGeometry(all);
    // An area narrower than both edges together would give a negative width.
    const int inner = std::max(0, all.width() - 2 * kEdge);
    // heightForWidth returns -1 when the content's height does not depend on the width; the size
    // hint is used then.
    const int warningHeight = warning_->heightForWidth(inner) > 0 ? warning_->heightForWidth(inner)
                                                                  : warning_->sizeHint().height();
    warning_->setGeometry(kEdge, all.height() - kEdge - warningHeight, inner, warningHeight);
    const int bottom = warning_->isHidden() ? kEdge : kAboveWarning;
    const int resultHeight = result_->heightForWidth(inner) > 0 ? result_->heightForWidth(inner)
                                                                : result_->sizeHint().height();
    result_->setGeometry(kEdge, all.height() - bottom - resultHeight, inner, resultHeight);
    // Bottom to top as made; the ended screen covers everything.
    ended_->raise();
}

bool SessionView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) {
        _placeOverlays();
    }
    // The event is only observed and passed on, so the area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void SessionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every time the tab is selected, not only the first: a hidden widget loses the
    // focus, and keys would go nowhere until a click.
    if (session_->phase() != SessionPhase::ended) {
        screen_->setFocus(Qt::OtherFocusReason);
    }
    _announce();
}

// Asks before sending message, and asks nothing without control. The dialog's callback holds the
// session weakly, so an open question does not keep it alive. Control may be lost while the
// question is open; _refresh closes it then.
void SessionView::_confirm(const QString& title, const QString& text, const QString& label,
                           protocol::ControlMessage message) {
    if (!session_->canControl()) {
        return;
    }
    std::weak_ptr<support::SupportSession> weak = session_;
    auto* dialog = new ConfirmDialog(title, text, label, [weak, message = std::move(message)] {
        if (auto s = weak.lock()) {
            s->send(message);
        }
    });
    confirm_ = dialog;
    if (!openInAppDialog(this, dialog)) {
        // Without this, _refresh and the destructor would later try to close a dialog that never
        // opened.
        confirm_.clear();
    }
}

void SessionView::_reboot() {
    const QString name = qs(session_->started().deviceName);
    _confirm(QStringLiteral("Перезагрузить устройство?"),
             QStringLiteral("Устройство «") + name +
                 QStringLiteral(
                     "» перезагрузится, открытые на нём программы закроются без сохранения. После "
                     "перезагрузки подтвердите подключение на устройстве (ждём до 10 минут)."),
             QStringLiteral("Перезагрузить"), protocol::Control::reboot());
}

// Restart and sign-out end what runs on the device, so they go through a question. Other menu
// values are sent at once, as action names just as they are.
void SessionView::_ctrlAltDel(const QString& value) {
    if (value == QLatin1String("reboot")) {
        _reboot();
    } else if (value == QLatin1String("signout")) {
        const auto& started = session_->started();
        _confirm(QStringLiteral("Выйти из системы?"),
                 qs(texts::signOutQuestion(started.os.value_or("windows"), started.deviceName)),
                 QStringLiteral("Выйти"), protocol::Control::action("signout"));
    } else {
        session_->send(protocol::Control::action(value.toStdString()));
    }
}

void SessionView::_toggleRecording() {
    const support::SessionRecorder* r = session_->recorder();
    // A press while the recorder is between states is dropped, as neither start nor stop would
    // fit.
    if (r != nullptr && (r->starting() || r->stopping())) {
        return;
    }
    // No recorder yet counts as not running, so the first press starts one.
    const bool start = r == nullptr || !r->running();
    core::startDetached(record(session_, start), start ? "[recorder] start" : "[recorder] stop");
}

}  // namespace lumora::ui
