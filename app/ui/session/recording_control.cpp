/*
 * Switches between a record button and a red pill showing the elapsed time, according to the
 * session's recorder. The recorder is asked afresh on each refresh and tick, so nothing here
 * remembers whether a recording runs. The pill's own ticker renews its text between refreshes,
 * while refresh decides which of the two buttons shows and whether it can be pressed. Both buttons
 * call the same toggle.
 */
#include "app/ui/session/recording_control.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

#include "app/support/session_recorder.h"
#include "app/texts/formats.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

namespace {
const QColor kRecordRed{0xE8, 0x41, 0x41};

QString countdown(core::Duration d) {
    return QString::fromStdString(texts::formatCountdown(d));
}
}  // namespace

class RecordingPill : public QAbstractButton {
public:
    RecordingPill(support::SupportSession& session, core::Clock& clock, QWidget* parent = nullptr)
        : QAbstractButton(parent),
          session_(session),
          clock_(clock),
          text_(new DigitsLabel(14, QFont::DemiBold, Qt::white)),
          ticker_(new SecondTicker(clock, this, [this](core::WallTime) { tick(); })) {
        setAutomationId(this, QStringLiteral("session-recording"));
        setToolTip(QStringLiteral("Остановить запись и сохранить файл"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 14, 0);
        row->setSpacing(6);
        row->addWidget(new IconView(Icon::stop, 18, Qt::white), 0, Qt::AlignVCenter);
        row->addWidget(text_, 0, Qt::AlignVCenter);
        setFixedHeight(36);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Fills in the text and the ticker's anchor at once, so the pill has a real width before
        // its first tick.
        tick();
    }

    // Without a recorder the elapsed time counts as zero. While a recording runs, now minus
    // elapsed stays at its start, so the anchor does not drift from tick to tick. With a limit of
    // 10:00 and 83 seconds elapsed, the anchor lies 8:37 ahead and the text reads "Запись 01:23 /
    // 10:00".
    void tick() {
        const support::SessionRecorder* r = session_.recorder();
        const core::Duration elapsed = r != nullptr ? r->elapsed() : core::Duration::zero();
        // Ticks just past each whole second of the recording's own time.
        ticker_->setAnchor(clock_.now() - elapsed + support::SessionRecorder::kLimit);
        text_->setText(QStringLiteral("Запись ") + countdown(elapsed) + QStringLiteral(" / ") +
                       countdown(support::SessionRecorder::kLimit));
    }

    QString text() const { return text_->text(); }

protected:
    // QAbstractButton leaves painting to its subclass. Only the background is drawn here; the icon
    // and the text are child widgets on top of it. A radius of half the height makes the ends
    // semicircles.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(underMouse() ? kRecordRed.darker(110) : kRecordRed);
        p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
    }
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo({0, 36}); }

private:
    support::SupportSession& session_;
    core::Clock& clock_;
    DigitsLabel* text_;
    SecondTicker* ticker_;
};

RecordingControl::RecordingControl(support::SupportSession& session, core::Clock& clock,
                                   std::function<void()> toggle, QWidget* parent)
    : QWidget(parent),
      session_(session),
      record_(new IconButton(Icon::record,
                             QStringLiteral("Записать экран (до 10 мин, файл на этом устройстве)"),
                             kRecordRed)),
      pill_(new RecordingPill(session, clock)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(record_);
    row->addWidget(pill_);
    connect(record_, &QToolButton::clicked, this, toggle);
    // The first connect copies toggle and this one moves it. In the opposite order the record
    // button would be left with an empty function.
    connect(pill_, &QAbstractButton::clicked, this, std::move(toggle));
    refresh();
}

void RecordingControl::refresh() {
    const support::SessionRecorder* r = session_.recorder();
    const bool running = r != nullptr && r->running();
    // While the recorder starts or stops, whichever button shows is disabled, so a second press
    // cannot toggle halfway through.
    const bool busy = r != nullptr && (r->starting() || r->stopping());
    record_->setVisible(!running);
    record_->setEnabled(session_.canRecord() && !busy);
    pill_->setVisible(running);
    pill_->setEnabled(!busy);
    if (running) {
        // Renews the text now, as it may still hold the time of an earlier recording.
        pill_->tick();
    }
}

QAbstractButton* RecordingControl::pill() const {
    return pill_;
}

QString RecordingControl::pillText() const {
    // isHidden tells whether the pill itself was hidden, so the answer does not depend on the
    // toolbar being on screen.
    return pill_->isHidden() ? QString() : pill_->text();
}

}  // namespace lumora::ui
