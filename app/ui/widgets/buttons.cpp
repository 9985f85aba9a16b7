/*
 * Builds push buttons that carry their look in a "variant" property and keeps their icons in the
 * theme's colour. An icon is painted by a helper object that is a child of the button, filters its
 * events and resolves the tint anew after a style or palette change.
 */
#include "app/ui/widgets/buttons.h"

#include <QEvent>

namespace lumora::ui {
namespace {

const char* variantName(ButtonVariant variant) {
    switch (variant) {
        case ButtonVariant::primary:
            return "primary";
        case ButtonVariant::outlined:
            return "outlined";
        case ButtonVariant::text:
            return "text";
        case ButtonVariant::dark:
            return "dark";
    }
    // Reached only by a value outside the enum, which then looks primary.
    return "primary";
}

// Paints the icon again in the current theme's colour after every re-style.
class IconTinter : public QObject {
public:
    IconTinter(QPushButton* button, Icon icon, Tint colour)
        : QObject(button), button_(button), icon_(icon), colour_(colour) {
        button->installEventFilter(this);
        // The first painting happens here, as no style change need follow.
        apply();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ &&
            (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)) {
            apply();
        }
        // False lets the button handle the event as well.
        return false;
    }

private:
    void apply() {
        button_->setIcon(tintedIcon(icon_, 18, colour_.resolve()));
        button_->setIconSize(QSize(18, 18));
    }

    QPushButton* button_;
    Icon icon_;
    Tint colour_;
};

}  // namespace

QPushButton* makeButton(const QString& text, ButtonVariant variant, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("variant", QString::fromLatin1(variantName(variant)));
    useFont(button, 15, QFont::DemiBold);
    // Inside a dialog a push button is auto-default from the start, so Enter could press it.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void setButtonIcon(QPushButton* button, Icon icon, Tint colour) {
    for (QObject* child : button->children()) {
        if (auto* old = dynamic_cast<IconTinter*>(child)) {
            delete old;
        }
    }
    new IconTinter(button, icon, colour);
}

}  // namespace lumora::ui
