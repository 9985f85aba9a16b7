/*
 * Climbs the Qt parent chain from the context object and returns the first scope's services; a
 * null context goes straight to the throw.
 */
#include "app/main/app_scope.h"

namespace lumora::app {

const AppServices& AppScope::of(const QObject* context) {
    for (const QObject* o = context; o != nullptr; o = o->parent()) {
        if (const auto* scope = qobject_cast<const AppScope*>(o)) {
            return scope->services();
        }
        // Only direct children count, so a scope nested deeper in a sibling branch is not found.
        if (const auto* scope =
                o->findChild<const AppScope*>(QString(), Qt::FindDirectChildrenOnly)) {
            return scope->services();
        }
    }
    throw std::logic_error("no AppScope above this object");
}

}  // namespace lumora::app
