#include "app/ui/settings/about_section.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/update/update_feed.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/text_label.h"
#include "core/detached.h"
#include "core/version.h"

namespace lumora::ui {

AboutSection::AboutSection(const QUrl& broker, UpdateFeed* updates, QWidget* parent)
    : SectionCard(QStringLiteral("О приложении"), Icon::info, false, parent),
      updates_(updates),
      text_(textLabel(QStringLiteral("Lumora ") + QString::fromStdString(core::versionLabel()) +
                          QStringLiteral("\nСервер: ") + broker.toString(),
                      13, QFont::Normal, "muted")),
      update_(textLabel({}, 13, QFont::Normal, "muted")),
      check_(makeButton(QStringLiteral("Проверить обновления"), ButtonVariant::text)) {
    setObjectName(QStringLiteral("settings-about"));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content()->setSpacing(8);
    content()->addWidget(text_);
    content()->addWidget(update_);
    content()->addWidget(check_, 0, Qt::AlignLeft);
    setButtonIcon(check_, Icon::update, &Theme::link);
    check_->setVisible(updates_ != nullptr);
    if (updates_ != nullptr) {
        connect(updates_, &UpdateFeed::changed, this, &AboutSection::_refresh);
        connect(check_, &QPushButton::clicked, this,
                [this] { core::startDetached(updates_->check(true), "[update] check"); });
    }
    _refresh();
}

void AboutSection::_refresh() {
    const std::string status = updates_ != nullptr ? updates_->status() : std::string();
    update_->setText(status.empty()
                         ? QString()
                         : QStringLiteral("Обновления: ") + QString::fromStdString(status));
    update_->setVisible(!status.empty());
}

QString AboutSection::text() const {
    return text_->text();
}
QString AboutSection::updateLine() const {
    return update_->isHidden() ? QString() : update_->text();
}

}  // namespace lumora::ui
