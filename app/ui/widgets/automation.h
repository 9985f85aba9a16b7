#pragma once
// Automation identifiers: one name for tests (objectName) and for assistive technology
// and external drivers (accessibleName), so both find the same widget.

#include <QWidget>

namespace lumora::ui {

inline void setAutomationId(QWidget* widget, const QString& id) {
    widget->setObjectName(id);
    widget->setAccessibleName(id);
}

}  // namespace lumora::ui
