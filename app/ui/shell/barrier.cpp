#include "app/ui/shell/barrier.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include "app/ui/widgets/theme.h"

namespace lumora::ui {

Barrier::Barrier(QWidget* root) : QWidget(root), root_(root) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoMousePropagation);
    hide();
    root->installEventFilter(this);
    qApp->installEventFilter(this);
}

Barrier::~Barrier() = default;

void Barrier::setContent(QWidget* content) {
    if (content_ == content) {
        return;
    }
    // Later: the old content may be what is calling (a button of it answering).
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    content_ = content;
    if (content_ != nullptr) {
        content_->setParent(this);
        content_->show();
        _layoutContent();
    }
}

void Barrier::raiseUp() {
    setGeometry(root_->rect());
    _layoutContent();
    if (isHidden()) {
        QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && !isAncestorOf(focus) && focus != this) {
            focusBefore_ = focus;
        }
    }
    // The stacking order among the layers is the root's business, not the barrier's.
    show();
    // Focus goes to the barrier itself, not into its content: nothing is activated by a
    // key typed just as it appears.
    setFocus(Qt::OtherFocusReason);
}

void Barrier::putDown() {
    if (isHidden()) {
        return;
    }
    const bool hadFocus = hasFocus() || isAncestorOf(QApplication::focusWidget());
    hide();
    if (hadFocus && focusBefore_ && focusBefore_->isVisible()) {
        if (Barrier* above = topmost(root_);
            above == nullptr || above->isAncestorOf(focusBefore_)) {
            focusBefore_->setFocus(Qt::OtherFocusReason);
        }
    }
    focusBefore_.clear();
}

Barrier* Barrier::topmost(const QWidget* root) {
    Barrier* top = nullptr;
    for (QObject* child : root->children()) {  // in z-order, bottom first
        if (auto* barrier = qobject_cast<Barrier*>(child); barrier != nullptr && barrier->up()) {
            top = barrier;
        }
    }
    return top;
}

bool Barrier::_blocks(const QObject* receiver) const {
    if (topmost(root_) != this) {
        return false;
    }
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    if (widget == nullptr) {
        return false;
    }
    // Only what lies in the same window below this barrier; other windows (the host's
    // menus) are not ours to block.
    if (widget->window() != root_->window()) {
        return false;
    }
    return widget != this && !isAncestorOf(widget);
}

bool Barrier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root_ && event->type() == QEvent::Resize && up()) {
        setGeometry(root_->rect());
        _layoutContent();
        return false;
    }
    if (!up()) {
        return false;
    }
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
            if (_blocks(watched)) {
                event->accept();
                return true;
            }
            break;
        case QEvent::FocusIn:
            if (_blocks(watched)) {
                // Focus that wandered beneath comes back up.
                setFocus(Qt::OtherFocusReason);
            }
            break;
        default:
            break;
    }
    return false;
}

void Barrier::_layoutContent() {
    if (content_ == nullptr) {
        return;
    }
    const int margin = 24;
    const QSize available = size() - QSize(2 * margin, 2 * margin);
    QSize want = content_->sizeHint()
                     .expandedTo(content_->minimumSizeHint())
                     .expandedTo(content_->minimumSize());
    want = want.boundedTo(content_->maximumSize());
    if (content_->hasHeightForWidth()) {
        want.setHeight(std::min(available.height(), content_->heightForWidth(want.width())));
    }
    want = want.boundedTo(available);
    content_->setGeometry((width() - want.width()) / 2, (height() - want.height()) / 2,
                          want.width(), want.height());
}

void Barrier::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), colors::kBarrier);
}

void Barrier::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void Barrier::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void Barrier::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void Barrier::wheelEvent(QWheelEvent* event) {
    event->accept();
}
// Escape included: the barrier cannot be dismissed from the keyboard.
void Barrier::keyPressEvent(QKeyEvent* event) {
    event->accept();
}
void Barrier::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

bool Barrier::focusNextPrevChild(bool next) {
    // Tab cycles inside the barrier only.
    QWidget* w = QApplication::focusWidget();
    for (int i = 0; i < 64 && w != nullptr; ++i) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == this || isAncestorOf(w)) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    return true;
}

}  // namespace lumora::ui
