#include "app/ui/shell/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/text_label.h"

namespace lumora::ui {

ConfirmDialog::ConfirmDialog(const QString& title, const QString& text, const QString& confirmLabel,
                             std::function<void()> confirmed, QWidget* parent)
    : QFrame(parent),
      title_(textLabel(title, 20, QFont::Bold)),
      text_(textLabel(text, 14)),
      cancel_(makeButton(QStringLiteral("Отмена"), ButtonVariant::text)),
      confirm_(makeButton(confirmLabel, ButtonVariant::primary)) {
    setObjectName(QStringLiteral("confirm-dialog"));
    setProperty("card", true);
    text_->setMaximumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(12);
    column->addWidget(title_);
    column->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addSpacing(4);
    column->addLayout(buttons);
    setFixedWidth(468);
    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
    connect(confirm_, &QPushButton::clicked, this, [this, confirmed = std::move(confirmed)] {
        // Closed first: what the command changes may close the dialog's owner too.
        close();
        confirmed();
    });
}

QString ConfirmDialog::title() const {
    return title_->text();
}
QString ConfirmDialog::text() const {
    return text_->text();
}

}  // namespace lumora::ui
