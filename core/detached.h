#pragma once
// Starts a step that nobody awaits ("started and not awaited"). A failure it throws
// becomes one log line: what + " failed: " + the error text.

#include <string>

#include <qcoro/qcorotask.h>

namespace lumora::core {

void startDetached(QCoro::Task<void> task, std::string what);

}  // namespace lumora::core
