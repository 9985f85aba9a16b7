#include "app/ui/settings/settings_dialog.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/settings/settings_view.h"
#include "app/ui/shell/dialog_host.h"
#include "app/ui/widgets/icon_button.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"
#include "app/ui/widgets/vertical_scroll.h"

namespace lumora::ui {

SettingsDialog::SettingsDialog(const app::AppServices& services, UpdateFeed* updates,
                               QWidget* parent)
    : QFrame(parent),
      view_(new SettingsView(services, updates)),
      close_(new IconButton(Icon::close, QStringLiteral("Закрыть"))) {
    setObjectName(QStringLiteral("settings-dialog"));
    setMaximumWidth(560);
    auto* title = new QHBoxLayout;
    title->setContentsMargins(24, 16, 16, 8);
    title->addWidget(textLabel(QStringLiteral("Настройки"), 20, QFont::Bold), 1);
    title->addWidget(close_);
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(20, 8, 20, 20);
    bodyColumn->addWidget(view_);
    QScrollArea* scroll = verticalScroll(body);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(title);
    column->addWidget(scroll, 1);
    connect(close_, &QToolButton::clicked, this, &QWidget::close);
    body_ = body;
}

QSize SettingsDialog::sizeHint() const {
    // All of it when the window is tall enough; the host cuts it to the window and the
    // rest scrolls.
    return {560, layout()->itemAt(0)->sizeHint().height() + body_->sizeHint().height()};
}

void SettingsDialog::paintEvent(QPaintEvent*) {
    // The window's colour, so that the cards inside stand out as they do on the pages.
    const Theme& t = currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.outline, 1));
    p.setBrush(t.window);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void openSettings(const QWidget* context, const app::AppServices& services, UpdateFeed* updates) {
    openInAppDialog(context, new SettingsDialog(services, updates));
}

}  // namespace lumora::ui
