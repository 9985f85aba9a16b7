#include "app/ui/home/incoming_session_banner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/texts/formats.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/digits_label.h"
#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/second_ticker.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"
#include "core/detached.h"

namespace lumora::ui {
namespace {

// The red pill: a white dot and the white notice.
class RecordingPill : public QWidget {
public:
    RecordingPill() {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(28, 6, 14, 6);
        auto* text =
            textLabel(QStringLiteral("Идёт запись экрана: специалист сохраняет видео у себя"), 13,
                      QFont::DemiBold, "white");
        // One line: a wrapped label's size hint is narrower than its text, so the pill
        // would be laid out too short for the second line.
        text->setWordWrap(false);
        row->addWidget(text);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(currentTheme().error);
        const double r = std::min(height() / 2.0, 16.0);
        p.drawRoundedRect(rect(), r, r);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(16, height() / 2.0), 4, 4);
    }
};

}  // namespace

std::string bannerNickname(const std::string& accountId, bool signedIn) {
    if (!signedIn) {
        return "гость без входа";
    }
    constexpr std::string_view prefix = "tarvo:";
    return accountId.starts_with(prefix) ? accountId.substr(prefix.size()) : accountId;
}

IncomingSessionBanner::IncomingSessionBanner(device::DeviceService& device, core::Clock& clock,
                                             QWidget* parent)
    : QFrame(parent),
      device_(device),
      clock_(clock),
      title_(textLabel({}, 16, QFont::Bold, "ink")),
      status_(textLabel({}, 14, QFont::Normal, "ink")),
      recording_(new RecordingPill),
      remaining_(new DigitsLabel(14, QFont::DemiBold, colors::kInk)),
      disconnect_(makeButton(QStringLiteral("Отключить"), ButtonVariant::dark)),
      ticker_(new SecondTicker(clock, this, [this](core::WallTime now) { _tick(now); })) {
    setObjectName(QStringLiteral("incoming-session-banner"));
    setAutomationId(recording_, QStringLiteral("device-recording"));
    setButtonIcon(disconnect_, Icon::close, Qt::white);
    title_->installEventFilter(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(new IconView(Icon::screenShare, 22, colors::kInk), 0, Qt::AlignTop);
    titleRow->addWidget(title_, 1);
    column->addLayout(titleRow);
    column->addSpacing(6);
    column->addWidget(status_);
    recordingBox_ = new QWidget;
    auto* pillRow = new QVBoxLayout(recordingBox_);
    pillRow->setContentsMargins(0, 10, 0, 0);
    pillRow->addWidget(recording_, 0, Qt::AlignLeft);
    column->addWidget(recordingBox_);
    column->addSpacing(12);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addWidget(remaining_, 0, Qt::AlignVCenter);
    actions->addWidget(disconnect_, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    column->addLayout(actions);

    connect(disconnect_, &QPushButton::clicked, this,
            [this] { core::startDetached(device_.endSession(), "[device] end session"); });
    refresh();
}

void IncomingSessionBanner::refresh() {
    const device::IncomingSession* s = device_.session();
    if (s == nullptr) {
        return;
    }
    const auto& m = *s->message;
    const QString nick = QString::fromStdString(bannerNickname(m.accountId, m.signedIn));
    titleText_ =
        m.tarvoSession ? QStringLiteral("Tarvo · ") + nick : QStringLiteral("Подключён: ") + nick;
    // A long portal nickname gets at most four lines.
    titleLines_ = m.tarvoSession ? 4 : 0;
    _fitTitle();
    status_->setText(QString::fromStdString(s->status));
    // The spacing above the pill goes with it.
    recording_->setVisible(s->recording);
    recordingBox_->setVisible(s->recording);
    ticker_->setAnchor(s->deadline ? std::optional(s->deadline->at()) : std::nullopt);
    _tick(clock_.now());
}

void IncomingSessionBanner::_tick(core::WallTime now) {
    const device::IncomingSession* s = device_.session();
    const bool timed = s != nullptr && s->deadline.has_value();
    remaining_->setVisible(timed);
    if (timed) {
        remaining_->setText(
            QStringLiteral("Осталось ") +
            QString::fromStdString(texts::formatCountdown(s->deadline->remaining(now))));
    } else {
        remaining_->setText({});
    }
}

void IncomingSessionBanner::_fitTitle() {
    title_->setText(
        wrapLines(titleText_, title_->font(), title_->contentsRect().width(), titleLines_));
}

bool IncomingSessionBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::Resize) {
        _fitTitle();
    }
    return false;
}

QString IncomingSessionBanner::title() const {
    return titleText_;
}
QString IncomingSessionBanner::shownTitle() const {
    return title_->text();
}
QString IncomingSessionBanner::status() const {
    return status_->text();
}
bool IncomingSessionBanner::recordingShown() const {
    return !recording_->isHidden();
}
QString IncomingSessionBanner::remaining() const {
    return remaining_->text();
}

void IncomingSessionBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentTheme().accent);
    p.drawRoundedRect(rect(), 8, 8);
}

}  // namespace lumora::ui
