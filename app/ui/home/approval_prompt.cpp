#include "app/ui/home/approval_prompt.h"

#include <QVBoxLayout>

#include "app/ui/home/approval_dialog.h"
#include "app/ui/home/incoming_session_banner.h"
#include "app/ui/shell/barrier.h"

namespace lumora::ui {

ApprovalPrompt::ApprovalPrompt(device::DeviceService& device, core::Clock& clock, QWidget* root)
    : QWidget(root),
      device_(device),
      clock_(clock),
      banner_(new IncomingSessionBanner(device, clock)),
      barrier_(new Barrier(root)) {
    setObjectName(QStringLiteral("portal-band"));
    barrier_->setObjectName(QStringLiteral("approval-barrier"));
    auto* band = new QVBoxLayout(this);
    band->setContentsMargins(16, 12, 16, 12);
    band->addWidget(banner_);
    connect(&device_, &device::DeviceService::changed, this, &ApprovalPrompt::refresh);
    refresh();
}

ApprovalDialog* ApprovalPrompt::dialog() const {
    return barrier_->up() ? qobject_cast<ApprovalDialog*>(barrier_->content()) : nullptr;
}

void ApprovalPrompt::refresh() {
    const device::IncomingSession* s = device_.session();
    const std::shared_ptr<device::PendingApproval> approval = s != nullptr ? s->approval : nullptr;
    const bool open = approval != nullptr && !approval->answered();

    setVisible(s != nullptr && s->message->tarvoSession && !open);
    banner_->refresh();

    if (!open) {
        barrier_->putDown();
        barrier_->setContent(nullptr);
        return;
    }
    auto* current = qobject_cast<ApprovalDialog*>(barrier_->content());
    if (current == nullptr || current->approval() != approval) {
        barrier_->setContent(new ApprovalDialog(approval, device_, clock_));
    }
    barrier_->raiseUp();
}

}  // namespace lumora::ui
