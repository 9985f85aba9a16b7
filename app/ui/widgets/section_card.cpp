/*
 * Builds the card's frame, header and empty content layout once, in the constructor; callers then
 * fill the layout that content() returns.
 */
#include "app/ui/widgets/section_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/widgets/icon_view.h"
#include "app/ui/widgets/status_dot.h"
#include "app/ui/widgets/text_label.h"

namespace lumora::ui {

SectionCard::SectionCard(const QString& title, std::optional<Icon> icon, bool withStatusDot,
                         QWidget* parent)
    : QFrame(parent), title_(textLabel(title, 16, QFont::Bold)), content_(new QVBoxLayout) {
    // Matches the QFrame[card="true"] rule in styleSheetFor(), which draws the background, border
    // and rounded corners.
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    if (icon) {
        // Passing the role instead of a colour lets the icon follow a theme switch.
        header->addWidget(new IconView(*icon, 22, &Theme::onSurface), 0, Qt::AlignVCenter);
    }
    title_->setWordWrap(false);
    header->addWidget(title_, 1, Qt::AlignVCenter);
    if (withStatusDot) {
        dot_ = new StatusDot;
        header->addWidget(dot_, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    // No margins or spacing of its own: gaps between content items are up to the caller.
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(0);
    column->addLayout(content_);
}

QString SectionCard::title() const {
    return title_->text();
}

}  // namespace lumora::ui
