/*
 * Shows one message at a time over the bottom of its parent, and lets code anywhere in a window
 * reach that message through a widget of its own. showMessage and hideMessage walk up from the
 * given widget to find a host. Showing replaces text, action and timer together; the timer, the
 * action button and hideMessage all end in dismiss. The host is in no layout of its parent, so it
 * places itself when shown and when the parent is resized.
 */
#include "app/ui/shell/toast_host.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

constexpr int kMaxWidth = 560;
constexpr int kBottomGap = 24;

// At each step up from context, the direct children are searched, so a host is found as a sibling
// of context or of one of its ancestors, or as a child of context itself. A null context finds
// nothing.
ToastHost* hostFor(const QWidget* context) {
    for (const QObject* o = context; o != nullptr; o = o->parent()) {
        if (auto* host = o->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            return host;
        }
    }
    return nullptr;
}

}  // namespace

ToastHost::ToastHost(core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      text_(textLabel({}, 14, QFont::Medium, "white")),
      action_(makeButton({}, ButtonVariant::text)) {
    setObjectName(QStringLiteral("message"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 8, 10, 8);
    row->setSpacing(12);
    row->addWidget(text_, 1);
    row->addWidget(action_);
    action_->setMinimumHeight(36);
    action_->setStyleSheet(QStringLiteral("color: #FBE147;"));
    connect(action_, &QPushButton::clicked, this, [this] {
        // Copied first because dismiss clears run_. Dismissing before the call lets the action
        // show a message of its own without it being hidden at once.
        auto run = run_;
        dismiss();
        if (run) {
            run();
        }
    });
    // The parent is used unconditionally here and in _place, so it must not be null.
    parent->installEventFilter(this);
    hide();
}

void ToastHost::show(const QString& text, core::Duration duration,
                     std::optional<ToastAction> action) {
    text_->setText(text);
    run_ = action ? action->run : nullptr;
    action_->setText(action ? action->label : QString());
    action_->setVisible(action.has_value());
    timer_ = clock_.singleShot(duration, [this] { dismiss(); });
    _place();
    // Qualified, since the three-argument show hides the inherited one.
    QWidget::show();
}

void ToastHost::dismiss() {
    timer_.cancel();
    run_ = nullptr;
    text_->clear();
    hide();
}

QString ToastHost::text() const {
    // isHidden() reports the host's own state, so a message set while the window is not on screen
    // still counts as shown.
    return isHidden() ? QString() : text_->text();
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize && !isHidden()) {
        _place();
    }
    return false;
}

void ToastHost::_place() {
    const QWidget* root = parentWidget();
    // Leaves at least 24 pixels on each side: a root 1000 wide gives 560 at x = 220, one 500 wide
    // gives 452 at x = 24.
    const int width = std::min(kMaxWidth, root->width() - 48);
    // The text wraps, so the height depends on the width; a layout without such a dependency
    // reports -1 and the size hint is used.
    const int height =
        layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((root->width() - width) / 2, root->height() - height - kBottomGap, width, height);
}

void ToastHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = currentTheme();
    // The inverse of the surface, as floating messages usually are.
    p.setPen(Qt::NoPen);
    p.setBrush(t.dark() ? t.surfaceHighest : QColor(0x32, 0x31, 0x31));
    p.drawRoundedRect(rect(), 8, 8);
}

void showMessage(const QWidget* context, const QString& text, core::Duration duration,
                 std::optional<ToastAction> action) {
    if (ToastHost* host = hostFor(context)) {
        host->show(text, duration, std::move(action));
    }
}

void hideMessage(const QWidget* context) {
    if (ToastHost* host = hostFor(context)) {
        host->dismiss();
    }
}

}  // namespace lumora::ui
