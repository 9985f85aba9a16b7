/*
 * Picks a path to save to, through the chooser function of the application scope when one is set,
 * otherwise through a non-modal QFileDialog. The dialog is configured and shown synchronously;
 * chosenFile then suspends on a Finished awaiter until the dialog closes or is destroyed, and
 * turns the outcome into a path or nothing. The coroutine receives just the dialog pointer, so the
 * request reference is not held across the suspension.
 */
#include "app/ui/shell/save_file_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <coroutine>

#include "app/main/app_scope.h"

namespace lumora::ui {
namespace {

// Resumes when the dialog finishes, or is destroyed first (as rejected).
struct Finished {
    QPointer<QFileDialog> dialog;
    int result = QDialog::Rejected;

    bool await_ready() const noexcept { return dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> waiter) {
        // Closing emits finished and, through WA_DeleteOnClose, destroyed later on; resuming the
        // handle twice would be undefined. The flag is shared, not a member, because this awaiter
        // may be gone by the second call.
        auto resumed = std::make_shared<bool>(false);
        auto resume = [this, waiter, resumed](int code) {
            if (std::exchange(*resumed, true)) {
                return;
            }
            result = code;
            waiter.resume();
        };
        QObject::connect(dialog, &QDialog::finished, dialog, resume);
        QObject::connect(dialog, &QObject::destroyed, [resume] { resume(QDialog::Rejected); });
    }
    int await_resume() const noexcept { return result; }
};

// The dialog is made and shown before anything suspends; this only waits for it.
QCoro::Task<std::optional<QString>> chosenFile(QFileDialog* shown) {
    QPointer<QFileDialog> dialog(shown);
    Finished finished{dialog};
    const int result = co_await finished;
    // A dialog destroyed early leaves the QPointer null, so that is tested before selectedFiles()
    // is touched.
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        co_return std::nullopt;
    }
    co_return dialog->selectedFiles().constFirst();
}

}  // namespace

QCoro::Task<std::optional<QString>> askSaveFile(QWidget* context,
                                                const app::SaveFileRequest& request) {
    const app::SaveFileChooser& chooser = app::AppScope::of(context).chooseSaveFile;
    if (chooser) {
        return chooser(request);
    }
    auto* dialog = new QFileDialog(context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowModality(Qt::NonModal);
    // Label "Text" with extension "txt" gives "Text (*.txt)", so the extension is passed without a
    // dot.
    dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(request.filterLabel, request.extension));
    dialog->setDefaultSuffix(request.extension);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(request.suggestedName);
    dialog->show();
    return chosenFile(dialog);
}

}  // namespace lumora::ui
