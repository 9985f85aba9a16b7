#include "app/ui/home/connect_panel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/texts/formats.h"
#include "app/ui/home/code_input_formatter.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/notice_box.h"
#include "app/ui/widgets/section_card.h"
#include "app/ui/widgets/spinner.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {
namespace {

std::string digitsOf(const QLineEdit* field) {
    return texts::codeDigits(field->text().toStdString());
}

}  // namespace

ConnectPanel::ConnectPanel(support::SupportService& support, std::function<void()> connected,
                           QWidget* parent)
    : QWidget(parent),
      support_(support),
      connected_(std::move(connected)),
      field_(new QLineEdit),
      button_(makeButton(QStringLiteral("Подключиться"), ButtonVariant::primary)),
      spinner_(new Spinner(20, 2.5, colors::kInk, button_)),
      error_(new NoticeBox({}, currentTheme().error, Icon::error)) {
    setObjectName(QStringLiteral("connect-panel"));
    setAutomationId(field_, QStringLiteral("code-field"));
    setAutomationId(button_, QStringLiteral("connect-button"));
    field_->setPlaceholderText(QStringLiteral("000 000"));
    field_->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont big = themeFont(26, QFont::Bold);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    field_->setFont(big);
    field_->setMinimumHeight(56);
    spinner_->hide();
    auto* inButton = new QHBoxLayout(button_);
    inButton->setContentsMargins(0, 0, 0, 0);
    inButton->addWidget(spinner_, 0, Qt::AlignCenter);

    auto* card = new SectionCard(QStringLiteral("Подключиться"), Icon::screen);
    auto* column = card->content();
    column->addWidget(textLabel(QStringLiteral("Код устройства"), 13.5, QFont::Normal, "muted"));
    column->addSpacing(6);
    column->addWidget(field_);
    column->addSpacing(12);
    // The same height with the label or the spinner, so nothing below jumps.
    button_->setFixedHeight(48);
    column->addWidget(button_);
    error_->setContentsMargins(0, 10, 0, 0);
    column->addWidget(error_);
    column->addSpacing(10);
    column->addWidget(textLabel(
        QStringLiteral(
            "Сеанс длится до 10 минут. Если одна из сторон в белом списке, время не ограничено."),
        12.5, QFont::Normal, "muted"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    connect(field_, &QLineEdit::textEdited, this, &ConnectPanel::_edited);
    connect(field_, &QLineEdit::returnPressed, this, &ConnectPanel::_connect);
    connect(button_, &QPushButton::clicked, this, &ConnectPanel::_connect);
    connect(&support_, &support::SupportService::changed, this, &ConnectPanel::refresh);
    connect(&support_, &support::SupportService::sessionOpened, this, &ConnectPanel::_opened);
    refresh();
}

void ConnectPanel::_edited(const QString& text) {
    const CodeEdit edit = formatCodeEdit(text);
    if (edit.text != text) {
        // setText does not emit textEdited, so this cannot recurse.
        field_->setText(edit.text);
    }
    field_->setCursorPosition(edit.cursor);
    refresh();
}

void ConnectPanel::refresh() {
    const bool pending = support_.connecting();
    if (awaitingSession_ && !pending && support_.lastError()) {
        awaitingSession_ = false;  // refused: the next session to open is not this one's
    }
    button_->setEnabled(digitsOf(field_).size() == 6 && support_.canConnect());
    button_->setText(pending ? QString() : QStringLiteral("Подключиться"));
    spinner_->setVisible(pending);
    const auto& error = support_.lastError();
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
}

void ConnectPanel::_connect() {
    const std::string code = digitsOf(field_);
    if (code.size() != 6 || support_.connecting()) {
        return;
    }
    // Success is the session this request opens, not a change in the number of tabs (a
    // tab closed meanwhile would hide it, another one opened would fake it). Only one
    // connect is pending at a time, so the next opened session is this one's.
    awaitingSession_ = support_.connect(code);
    refresh();
}

void ConnectPanel::_opened() {
    if (!awaitingSession_) {
        return;
    }
    awaitingSession_ = false;
    field_->clear();
    refresh();
    if (connected_) {
        connected_();
    }
}

bool ConnectPanel::spinnerShown() const {
    return !spinner_->isHidden();
}
QString ConnectPanel::errorShown() const {
    return error_->isHidden() ? QString() : error_->text();
}

}  // namespace lumora::ui
