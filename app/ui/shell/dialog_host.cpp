#include "app/ui/shell/dialog_host.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace lumora::ui {

DialogHost::DialogHost(QWidget* root) : Barrier(root) {
    setObjectName(QStringLiteral("dialog-host"));
}

void DialogHost::open(QWidget* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->installEventFilter(this);
    setContent(dialog);
    raiseUp();
}

void DialogHost::closeDialog() {
    if (QWidget* dialog = content()) {
        dialog->close();
    }
}

bool DialogHost::event(QEvent* event) {
    // A dialog deleted without closing first leaves the host with nothing to show.
    if (event->type() == QEvent::ChildRemoved && content() == nullptr) {
        putDown();
    }
    return Barrier::event(event);
}

bool DialogHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content() && event->type() == QEvent::Close) {
        putDown();
    }
    return Barrier::eventFilter(watched, event);
}

void DialogHost::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (content() != nullptr && !content()->geometry().contains(event->position().toPoint())) {
        closeDialog();
    }
}

void DialogHost::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (event->key() == Qt::Key_Escape) {
        closeDialog();
    }
}

bool openInAppDialog(const QWidget* context, QWidget* dialog) {
    for (const QObject* o = context; o != nullptr; o = o->parent()) {
        if (auto* host = o->findChild<DialogHost*>(QString(), Qt::FindDirectChildrenOnly)) {
            host->open(dialog);
            return true;
        }
    }
    delete dialog;
    return false;
}

}  // namespace lumora::ui
