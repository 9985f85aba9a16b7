#pragma once
// A question before a command that cannot be undone: a title, the explanation, "Отмена"
// and a primary button with the action's label. Only that button confirms; cancelling,
// dismissing or closing the dialog any other way does nothing.

#include <QFrame>
#include <functional>

class QLabel;
class QPushButton;

namespace lumora::ui {

class ConfirmDialog : public QFrame {
    Q_OBJECT
public:
    ConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                  std::function<void()> confirmed, QWidget* parent = nullptr);

    QString title() const;
    QString text() const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    QLabel* title_;
    QLabel* text_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace lumora::ui
