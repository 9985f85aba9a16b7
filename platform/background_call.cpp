/*
 * Runs the work on the global thread pool, then queues done with its outcome to the application
 * object's thread.
 */
#include "platform/background_call.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <memory>
#include <stdexcept>

namespace lumora::platform {

void runInBackground(std::function<SystemActions::Outcome()> work, SystemActions::Done done) {
    // Checked on the calling thread, so the caller gets the exception.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw std::logic_error("runInBackground needs the application object");
    }
    auto answer = std::make_shared<SystemActions::Done>(std::move(done));
    QThreadPool::globalInstance()->start([app, work = std::move(work), answer] {
        // Held by pointer so the non-mutable lambda below can still move the outcome out.
        auto outcome = std::make_shared<SystemActions::Outcome>(work());
        QMetaObject::invokeMethod(
            app, [answer, outcome] { (*answer)(std::move(*outcome)); }, Qt::QueuedConnection);
    });
}

}  // namespace lumora::platform
