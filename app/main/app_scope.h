#pragma once
// Publishes the AppServices to every object below its owner in the Qt object tree: a
// screen finds the services through its nearest enclosing scope. Widgets can only have
// widget parents, so the scope is not an ancestor of a screen but a child of one: the
// root widget owns it, and every widget inside the root finds it from there.

#include <QObject>
#include <memory>
#include <stdexcept>

#include "app/main/app_services.h"

namespace lumora::app {

class AppScope : public QObject {
    Q_OBJECT
public:
    // owner publishes the services to itself and everything below it.
    AppScope(std::shared_ptr<const AppServices> services, QObject* owner = nullptr)
        : QObject(owner), services_(std::move(services)) {}

    const AppServices& services() const { return *services_; }
    const std::shared_ptr<const AppServices>& shared() const { return services_; }

    // The services of the nearest scope that is context or one of its ancestors, or a
    // direct child of one of them; throws std::logic_error when there is none (a screen
    // built outside the application).
    static const AppServices& of(const QObject* context);

private:
    std::shared_ptr<const AppServices> services_;
};

}  // namespace lumora::app
