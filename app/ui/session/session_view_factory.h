#pragma once
// How the shell makes the view of one support session's tab. close asks the support
// service to close that session's tab.

#include <QWidget>
#include <functional>
#include <memory>

#include "app/support/support_session.h"

namespace lumora::ui {

using SessionViewFactory = std::function<QWidget*(std::shared_ptr<support::SupportSession> session,
                                                  std::function<void()> close, QWidget* parent)>;

}  // namespace lumora::ui
