#pragma once
// The application's icon set: small vector drawings in one colour, tinted when painted
// so they follow the theme.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace lumora::ui {

enum class Icon {
    home,
    screenShare,
    brokenLink,
    desktop,
    screen,
    lock,
    block,
    info,
    error,
    warning,
    check,
    close,
    timer,
    record,
    stop,
    gear,
    power,
    restart,
    back,
    copy,
    refresh,
    download,
    update,
    palette,
    shield,
    badge,
    network,
    camera,
    bell,
    keyboard,
    starFilled,
    starOutline,
    phone,
    circle,
    square,
    taskList,
    signOut,
    chevronDown,
    deviceSettings,  // the remote device's settings: a screen with sliders, unlike the gear
    more,            // three dots: what did not fit
};

// The icon drawn size by size logical pixels in colour, sharp at devicePixelRatio.
QPixmap iconPixmap(Icon icon, int size, const QColor& colour, qreal devicePixelRatio = 1.0);
// The same as a QIcon for standard controls (buttons, tabs).
QIcon tintedIcon(Icon icon, int size, const QColor& colour, qreal devicePixelRatio = 2.0);

}  // namespace lumora::ui
