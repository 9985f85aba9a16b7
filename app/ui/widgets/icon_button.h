#pragma once
// A square button that shows only an icon, its label as the tooltip: tinted in the
// surface text colour (or a fixed colour), faded while disabled, re-tinted on every
// theme change.

#include <QToolButton>

#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/theme.h"

namespace lumora::ui {

class IconButton : public QToolButton {
    Q_OBJECT
public:
    IconButton(Icon icon, const QString& label, Tint colour = &Theme::onSurface,
               QWidget* parent = nullptr);

    Icon icon() const { return icon_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _tint();

    Icon icon_;
    Tint colour_;
};

}  // namespace lumora::ui
