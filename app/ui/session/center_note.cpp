#include "app/ui/session/center_note.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widgets/spinner.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

CenterNote::CenterNote(const QString& text, QWidget* parent)
    : QWidget(parent), text_(textLabel(text, 15)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    text_->setAlignment(Qt::AlignHCenter);
    text_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 179);"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new Spinner(32, 3, &Theme::accent), 0, Qt::AlignHCenter);
    column->addWidget(text_);
    column->addStretch(1);
}

QString CenterNote::text() const {
    return text_->text();
}
void CenterNote::setText(const QString& text) {
    text_->setText(text);
}

}  // namespace lumora::ui
