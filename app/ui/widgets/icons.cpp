/*
 * Turns an icon's name into a tinted pixmap. The name selects an SVG fragment, which is wrapped in
 * a 24 by 24 document, rendered onto a transparent image and then recoloured as a whole. Only the
 * coverage of a drawing survives, so the black in the fragments is a placeholder and one icon
 * cannot have two colours. Nothing is cached here: each call parses and renders again.
 */
#include "app/ui/widgets/icons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace lumora::ui {
namespace {

// 24 by 24 drawings; strokes and fills in black, replaced by the tint when painted.
const char* drawing(Icon icon) {
    // With no default branch, a compiler that checks switches over enums can report an icon
    // without a drawing. In the fragments a shape without a fill attribute is filled black, as SVG
    // prescribes, so closed outlines and curves need fill="none"; single straight strokes enclose
    // no area and can omit it.
    switch (icon) {
        // The walls are one open path that runs around a door gap 3 wide, from x 10.5 to 13.5.
        case Icon::home:
            return R"(<path d="M3 11 12 3.5 21 11" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round" stroke-linecap="round"/><path d="M5.5 9.5V20h5v-6h3v6h5V9.5" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"/>)";
        case Icon::screenShare:
            return R"(<rect x="2.5" y="4" width="19" height="13" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M8 21h8M12 17v4" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M12 7.5 15.5 11H13v3h-2v-3H8.5z" fill="#000"/>)";
        // The second half is the first turned by 180 degrees about the centre (12, 12), and the
        // six ticks pair up the same way; move a point and its partner at (24 - x, 24 - y) must
        // follow.
        case Icon::brokenLink:
            return R"(<path d="M10 7.5 11.8 5.7a4 4 0 0 1 5.6 5.6L15.6 13M14 16.5l-1.8 1.8a4 4 0 0 1-5.6-5.6L8.4 11" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M4 4l3 3M20 20l-3-3M3 9h2.5M9 3v2.5M21 15h-2.5M15 21v-2.5" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        case Icon::desktop:
            return R"(<rect x="2.5" y="3.5" width="19" height="13" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M9 20.5h6M12 16.5v4" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        // The play triangle spans y 8.5 to 12.5, centred on the screen's middle at 10.5.
        case Icon::screen:
            return R"(<rect x="2.5" y="4" width="19" height="13" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M8 21h8" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M10 8.5l4 2-4 2z" fill="#000"/>)";
        // The shackle's legs end at y 10.5, the top edge of the body, so the strokes join.
        case Icon::lock:
            return R"(<rect x="4.5" y="10.5" width="15" height="10" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3" fill="none" stroke="#000" stroke-width="2"/><circle cx="12" cy="15.5" r="1.6" fill="#000"/>)";
        // The slash ends 6 across and 6 down from the centre, about 8.49 away, which meets the
        // ring of radius 8.5.
        case Icon::block:
            return R"(<circle cx="12" cy="12" r="8.5" fill="none" stroke="#000" stroke-width="2"/><path d="M6 18 18 6" stroke="#000" stroke-width="2"/>)";
        case Icon::info:
            return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/><path d="M12 11v6" stroke="#000" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="7.6" r="1.3" fill="#000"/>)";
        // Same ring as the info icon, with the stem above the dot instead of below it.
        case Icon::error:
            return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/><path d="M12 7v6.5" stroke="#000" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="16.6" r="1.3" fill="#000"/>)";
        case Icon::warning:
            return R"(<path d="M12 3.5 21.5 20h-19z" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"/><path d="M12 9.5v5" stroke="#000" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="17.3" r="1.2" fill="#000"/>)";
        case Icon::check:
            return R"(<path d="M5 12.5 10 17.5 19.5 7" fill="none" stroke="#000" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)";
        case Icon::close:
            return R"(<path d="M6 6l12 12M18 6 6 18" stroke="#000" stroke-width="2.2" stroke-linecap="round"/>)";
        // The dial is centred at 13.5, below the middle, which leaves room for the button on top.
        case Icon::timer:
            return R"(<circle cx="12" cy="13.5" r="7.5" fill="none" stroke="#000" stroke-width="2"/><path d="M12 13.5V9.5M9.5 2.5h5" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        case Icon::record:
            return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/><circle cx="12" cy="12" r="4.5" fill="#000"/>)";
        case Icon::stop:
            return R"(<rect x="6" y="6" width="12" height="12" rx="2" fill="#000"/>)";
        // One dash and gap take 3.3 + 3.455 = 6.755, and eight of them make 54.04, the
        // circumference at radius 8.6. Another radius needs new dash lengths, or the last tooth
        // comes out uneven.
        case Icon::gear:
            // Eight teeth as dashes of one thick ring around the body.
            return R"(<circle cx="12" cy="12" r="8.6" fill="none" stroke="#000" stroke-width="3.4" stroke-dasharray="3.3 3.455"/><circle cx="12" cy="12" r="6.4" fill="none" stroke="#000" stroke-width="2.4"/><circle cx="12" cy="12" r="2.4" fill="none" stroke="#000" stroke-width="2"/>)";
        // The arc takes the long way round from x 7 to x 17, leaving a gap at the top for the
        // stem.
        case Icon::power:
            return R"(<path d="M12 3v8" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M7 6.2a7.5 7.5 0 1 0 10 0" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        // The arc leaves its gap at the upper right, where the arrowhead sits.
        case Icon::restart:
            return R"(<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M19.5 3.5v5h-5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        case Icon::back:
            return R"(<path d="M20 12H5M11 6l-6 6 6 6" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        // The rear sheet is an open path that stops short of the front one. Neither sheet is
        // filled, so a complete outline would show through.
        case Icon::copy:
            return R"(<rect x="8.5" y="8.5" width="12" height="12" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M15.5 5.5V5a1.5 1.5 0 0 0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h.5" fill="none" stroke="#000" stroke-width="2"/>)";
        // Both the arcs and the arrowheads are half-turn copies of each other about (12, 12).
        case Icon::refresh:
            return R"(<path d="M19.5 12a7.5 7.5 0 0 1-13.3 4.7M4.5 12a7.5 7.5 0 0 1 13.3-4.7" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M18 3v4.5h-4.5M6 21v-4.5h4.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        case Icon::download:
            return R"(<path d="M12 3.5v11M7 10l5 5 5-5M4.5 20h15" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        case Icon::update:
            return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/><path d="M12 7v8M8.5 11.5 12 15l3.5-3.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        case Icon::palette:
            return R"(<path d="M12 3a9 9 0 1 0 0 18c1.4 0 2-1 1.5-2.2-.6-1.3.2-2.8 1.7-2.8H17a4 4 0 0 0 4-4c0-5-4-9-9-9z" fill="none" stroke="#000" stroke-width="2"/><circle cx="7.5" cy="11.5" r="1.4" fill="#000"/><circle cx="10.5" cy="7.5" r="1.4" fill="#000"/><circle cx="15.5" cy="8.5" r="1.4" fill="#000"/>)";
        case Icon::shield:
            return R"(<path d="M12 3 19.5 6v5.5c0 4.6-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.9-7.5-9.5V6z" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"/><path d="M8.5 12l2.5 2.5 4.5-5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        // The last path has no fill="none", so the curve under the head is filled and reads as
        // shoulders; its straight lines are unaffected.
        case Icon::badge:
            return R"(<rect x="3" y="5.5" width="18" height="13" rx="2" fill="none" stroke="#000" stroke-width="2"/><circle cx="8.5" cy="11" r="2" fill="#000"/><path d="M5.8 16c.6-1.6 4.8-1.6 5.4 0M13.5 10h4.5M13.5 14h3" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        case Icon::network:
            return R"(<path d="M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.7 16a5 5 0 0 1 6.6 0" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="19.3" r="1.5" fill="#000"/>)";
        case Icon::camera:
            return R"(<rect x="2.5" y="6.5" width="13" height="11" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M15.5 10.5l6-3.5v10l-6-3.5z" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"/>)";
        case Icon::bell:
            return R"(<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15z" fill="none" stroke="#000" stroke-width="2" stroke-linejoin="round"/><path d="M10 20.5h4" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        case Icon::keyboard:
            return R"(<rect x="2.5" y="6" width="19" height="12" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M6 10h1.5M10 10h1.5M14 10h1.5M17.5 10H18M8 14.5h8" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        // The thin stroke rounds the corners and enlarges the filled shape by 0.6 on each side.
        case Icon::starFilled:
            return R"(<path d="M12 2.8l2.8 5.9 6.4.8-4.7 4.4 1.2 6.4L12 17.2l-5.7 3.1 1.2-6.4-4.7-4.4 6.4-.8z" fill="#000" stroke="#000" stroke-width="1.2" stroke-linejoin="round"/>)";
        case Icon::starOutline:
            return R"(<path d="M12 3.6l2.5 5.3 5.8.7-4.2 4 1.1 5.7L12 16.5l-5.2 2.8 1.1-5.7-4.2-4 5.8-.7z" fill="none" stroke="#000" stroke-width="1.8" stroke-linejoin="round"/>)";
        case Icon::phone:
            return R"(<rect x="6.5" y="2.5" width="11" height="19" rx="2.2" fill="none" stroke="#000" stroke-width="2"/><path d="M10.5 18.5h3" stroke="#000" stroke-width="2" stroke-linecap="round"/>)";
        case Icon::circle:
            return R"(<circle cx="12" cy="12" r="7.5" fill="none" stroke="#000" stroke-width="2.2"/>)";
        case Icon::square:
            return R"(<rect x="5" y="5" width="14" height="14" rx="1.5" fill="none" stroke="#000" stroke-width="2.2"/>)";
        case Icon::taskList:
            return R"(<rect x="3" y="4" width="18" height="16" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M6.5 16.5l3-4 3 2 4.5-6" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        // The two knobs carry no fill attribute and so come out solid on their slider lines.
        case Icon::deviceSettings:
            return R"(<rect x="2.5" y="3.5" width="19" height="13" rx="2" fill="none" stroke="#000" stroke-width="2"/><path d="M9 20.5h6M12 16.5v4M6.5 8h11M6.5 12h11" stroke="#000" stroke-width="1.6" stroke-linecap="round"/><circle cx="9.5" cy="8" r="1.9"/><circle cx="14.5" cy="12" r="1.9"/>)";
        case Icon::more:
            return R"(<circle cx="5" cy="12" r="2"/><circle cx="12" cy="12" r="2"/><circle cx="19" cy="12" r="2"/>)";
        case Icon::chevronDown:
            return R"(<path d="M6.5 9.5 12 15l5.5-5.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
        // The frame is open on the right, and the arrow leaves through that opening.
        case Icon::signOut:
            return R"(<path d="M14 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2H14" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/><path d="M10.5 12H21M17.5 8.5 21 12l-3.5 3.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)";
    }
    // An unlisted value gives an empty document body, hence a fully transparent pixmap of the
    // usual size.
    return "";
}

}  // namespace

QPixmap iconPixmap(Icon icon, int size, const QColor& colour, qreal devicePixelRatio) {
    const QByteArray svg =
        QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">)") +
        drawing(icon) + "</svg>";
    QSvgRenderer renderer(svg);
    // The image is made in device pixels: size 18 at a ratio of 1.5 gives 27. At least 1 is kept,
    // since an image of side 0 would be null and could not be painted on.
    const int side = qMax(1, qRound(size * devicePixelRatio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new image holds undefined pixels; leftovers would count as coverage in the recolouring
    // below.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
        // Keep the drawing's coverage, take the colour from the theme.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn multiplies the colour by the alpha already there: a half-covered edge pixel
        // gets half the tint, an empty one stays empty. A translucent tint therefore gives a
        // translucent icon.
        p.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Without the ratio, a 44-pixel image made for size 22 at 2.0 would be laid out at 44 instead
    // of 22.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon tintedIcon(Icon icon, int size, const QColor& colour, qreal devicePixelRatio) {
    // The icon holds this single pixmap in a fixed colour, so a theme change needs a new icon.
    return QIcon(iconPixmap(icon, size, colour, devicePixelRatio));
}

}  // namespace lumora::ui
