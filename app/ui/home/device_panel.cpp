#include "app/ui/home/device_panel.h"

#include <QVBoxLayout>

#include "app/texts/login_start_texts.h"
#include "app/ui/home/code_body.h"
#include "app/ui/home/incoming_session_banner.h"
#include "app/ui/widgets/notice_box.h"
#include "app/ui/widgets/section_card.h"
#include "app/ui/widgets/status_dot.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

DevicePanel::DevicePanel(device::DeviceService& device, core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      device_(device),
      bannerBox_(new QWidget),
      banner_(new IncomingSessionBanner(device, clock)),
      card_(new SectionCard(QStringLiteral("Это устройство"), Icon::desktop, true)),
      body_(new CodeBody(device, clock)),
      loginReminder_(
          new NoticeBox(uiText(texts::kNotStartedAtLogin), currentTheme().tertiary, Icon::info)),
      outcome_(new NoticeBox({}, currentTheme().tertiary, Icon::info)) {
    setObjectName(QStringLiteral("device-panel"));
    auto* bannerColumn = new QVBoxLayout(bannerBox_);
    bannerColumn->setContentsMargins(0, 0, 0, 12);
    bannerColumn->addWidget(banner_);
    card_->content()->addWidget(body_);
    loginReminder_->setObjectName(QStringLiteral("login-reminder"));
    loginReminder_->setContentsMargins(0, 12, 0, 0);
    outcome_->setContentsMargins(0, 12, 0, 0);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(bannerBox_);
    column->addWidget(card_);
    column->addWidget(loginReminder_);
    column->addWidget(outcome_);
    connect(&device_, &device::DeviceService::changed, this, &DevicePanel::refresh);
    refresh();
}

void DevicePanel::refresh() {
    const device::IncomingSession* s = device_.session();
    // A portal session's banner sits at the top of the window instead.
    const bool banner = s != nullptr && !s->message->tarvoSession;
    bannerBox_->setVisible(banner);
    banner_->refresh();
    card_->statusDot()->set(device_.online(), device_.online() ? QStringLiteral("В сети")
                                                               : QStringLiteral("Не в сети"));
    body_->refresh();
    // Only while it waits for support: that is when a restart would leave nobody to connect to.
    loginReminder_->setVisible(device_.code().has_value() && s == nullptr &&
                               !device_.startsAtLogin());
    const auto& outcome = device_.outcome();
    const bool showOutcome = outcome.has_value() && s == nullptr;
    outcome_->setVisible(showOutcome);
    outcome_->setText(showOutcome ? QString::fromStdString(*outcome) : QString());
}

bool DevicePanel::bannerShown() const {
    return !bannerBox_->isHidden();
}
bool DevicePanel::loginReminderShown() const {
    return !loginReminder_->isHidden();
}
QString DevicePanel::outcomeShown() const {
    return outcome_->isHidden() ? QString() : outcome_->text();
}

}  // namespace lumora::ui
