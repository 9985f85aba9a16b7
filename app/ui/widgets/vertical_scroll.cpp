/*
 * Puts body into a new scroll area, which takes ownership of it; the area has no parent yet, so
 * the caller must place it.
 */
#include "app/ui/widgets/vertical_scroll.h"

#include <QScrollArea>

namespace lumora::ui {

QScrollArea* verticalScroll(QWidget* body) {
    auto* scroll = new QScrollArea;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

}  // namespace lumora::ui
