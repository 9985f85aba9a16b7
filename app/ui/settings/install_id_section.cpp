#include "app/ui/settings/install_id_section.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/shell/toast_host.h"
#include "app/ui/widgets/automation.h"
#include "app/ui/widgets/buttons.h"
#include "app/ui/widgets/text_label.h"

namespace lumora::ui {

InstallIdSection::InstallIdSection(const QString& installId, QWidget* parent)
    : SectionCard(QStringLiteral("ID этого компьютера"), Icon::badge, false, parent),
      id_(textLabel(installId, 13.5)),
      copy_(makeButton(QStringLiteral("Скопировать"), ButtonVariant::outlined)) {
    setObjectName(QStringLiteral("settings-install-id"));
    setAutomationId(id_, QStringLiteral("install-id"));
    setAutomationId(copy_, QStringLiteral("install-id-copy"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(13.5 * 0.75);
    id_->setFont(mono);
    id_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    id_->setWordWrap(false);
    setButtonIcon(copy_, Icon::copy, &Theme::onSurface);
    auto* note =
        textLabel(QStringLiteral("После первого подключения с этого устройства администратор "
                                 "Lumora может добавить этот ID в белый список как «Поддержку». "
                                 "Тогда сеансы с этого устройства будут без ограничения времени."),
                  12.5, QFont::Normal, "muted");
    content()->setSpacing(10);
    content()->addWidget(note);
    content()->addWidget(id_);
    content()->addWidget(copy_, 0, Qt::AlignLeft);
    connect(copy_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(id_->text());
        showMessage(this, QStringLiteral("ID скопирован"));
    });
}

}  // namespace lumora::ui
