#include "app/ui/home/session_bar.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/texts/session_texts.h"
#include "app/ui/home/incoming_session_banner.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"
#include "core/detached.h"

namespace lumora::ui {
namespace {

constexpr int kTopGap = 12;

}  // namespace

SessionBar::SessionBar(device::DeviceService& device)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowDoesNotAcceptFocus),
      device_(device),
      who_(textLabel({}, 14, QFont::DemiBold)),
      rights_(textLabel({}, 13, QFont::Normal, "muted")),
      recording_(textLabel(QStringLiteral("● Идёт запись"), 13, QFont::DemiBold, "error")),
      end_(makeButton(QStringLiteral("Завершить"), ButtonVariant::primary)) {
    setObjectName(QStringLiteral("session-bar"));
    setWindowTitle(QStringLiteral("Lumora — идёт сеанс"));
    // Appearing (or a click on it) must not take the keyboard from what the user is doing.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutomationId(end_, QStringLiteral("session-bar-end"));
    who_->setObjectName(QStringLiteral("session-bar-who"));
    rights_->setObjectName(QStringLiteral("session-bar-rights"));
    recording_->setObjectName(QStringLiteral("session-bar-recording"));
    for (QLabel* line : {who_, rights_, recording_}) {
        line->setWordWrap(false);  // one line each: the window is sized to fit them
    }

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    text->addWidget(who_);
    text->addWidget(rights_);
    text->addWidget(recording_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(16);
    row->addLayout(text, 1);
    row->addWidget(end_, 0, Qt::AlignVCenter);

    connect(end_, &QPushButton::clicked, this, &SessionBar::_end);
    connect(&device_, &device::DeviceService::changed, this, &SessionBar::refresh);
    refresh();
}

void SessionBar::refresh() {
    const device::IncomingSession* s = device_.session();
    if (s == nullptr || !s->accepted) {
        hide();
        return;
    }
    const auto& m = *s->message;
    who_->setText(QStringLiteral("Подключён: ") +
                  QString::fromStdString(bannerNickname(m.accountId, m.signedIn)));
    rights_->setText(QString::fromStdString(texts::sessionRightsText(s->controlOpen)));
    recording_->setVisible(s->recording);
    // The lines change length (control, recording): the window follows, never squeezing them.
    adjustSize();
    if (isHidden()) {
        _place();
        show();
    }
}

void SessionBar::_place() {
    if (placed_) {
        return;
    }
    // Top centre of the screen the first time; wherever the user moved it afterwards.
    placed_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center().x() - width() / 2, area.top() + kTopGap);
    }
}

void SessionBar::_end() {
    if (device_.session() != nullptr) {
        core::startDetached(device_.endSession(), "[device] end session");
    }
}

void SessionBar::closeEvent(QCloseEvent* event) {
    // Closing the bar is "Завершить": hiding that someone is watching must end the watching.
    _end();
    event->accept();
}

void SessionBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& theme = currentTheme();
    p.fillRect(rect(), theme.surface);
    p.setPen(theme.outline);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void SessionBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        update();  // a theme change repaints the background
    }
}

QString SessionBar::who() const {
    return who_->text();
}
QString SessionBar::rights() const {
    return rights_->text();
}
bool SessionBar::recordingShown() const {
    return !recording_->isHidden();
}

}  // namespace lumora::ui
