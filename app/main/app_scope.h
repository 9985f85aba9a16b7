#pragma once
// Publishes the AppServices to every object below it in the Qt object tree: a screen
// finds the services through its nearest enclosing scope.

#include <QObject>
#include <memory>
#include <stdexcept>

#include "app/main/app_services.h"

namespace lumora::app {

class AppScope : public QObject {
    Q_OBJECT
public:
    AppScope(std::shared_ptr<const AppServices> services, QObject* parent = nullptr)
        : QObject(parent), services_(std::move(services)) {}

    const AppServices& services() const { return *services_; }

    // The services of the nearest scope among context and its ancestors; throws
    // std::logic_error when there is none (a screen built outside the application).
    static const AppServices& of(const QObject* context);
    // Dependants rebuild only for a scope that holds another container.
    bool updateShouldNotify(const AppScope& old) const { return services_ != old.services_; }

private:
    std::shared_ptr<const AppServices> services_;
};

}  // namespace lumora::app
