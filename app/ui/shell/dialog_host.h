#pragma once
// In-app dialogs and confirmations: shown on a barrier inside the window, below the
// approval layer, never as top-level modal dialogs (which would block the window and
// leave an incoming approval unanswerable). One dialog at a time; a click beside it or
// Escape dismisses it, as with any dialog.

#include "app/ui/shell/barrier.h"

namespace lumora::ui {

class DialogHost : public Barrier {
    Q_OBJECT
public:
    explicit DialogHost(QWidget* root);

    // Takes dialog and shows it over the window; a dialog shown before is closed. The
    // dialog ends by closing itself (close() or deletion).
    void open(QWidget* dialog);
    // Closes the dialog shown now, if any.
    void closeDialog();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Opens dialog with the window's dialog host (found from context); false, and dialog
// deleted, when there is none.
bool openInAppDialog(const QWidget* context, QWidget* dialog);

}  // namespace lumora::ui
