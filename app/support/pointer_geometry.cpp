/*
 * Fits the remote picture into the video area and expresses a view point as a fraction of that
 * picture.
 */
#include "app/support/pointer_geometry.h"

#include <algorithm>

namespace lumora::support {

RectF containRect(SizeF box, SizeF content) {
    if (content.width <= 0 || content.height <= 0 || box.width <= 0 || box.height <= 0) {
        // With no content size yet, a real box counts as all picture, so points in it still
        // normalise.
        return {0, 0, box.width, box.height};
    }
    // For 1600x900 in 800x600 this is min(0.5, 0.667) = 0.5, giving 800x450.
    const double scale = std::min(box.width / content.width, box.height / content.height);
    const double w = content.width * scale;
    const double h = content.height * scale;
    const double left = (box.width - w) / 2;
    const double top = (box.height - h) / 2;
    return {left, top, left + w, top + h};
}

std::optional<PointF> normalisePoint(PointF point, SizeF box, SizeF content) {
    const RectF r = containRect(box, content);
    if (r.empty()) {
        return std::nullopt;
    }
    if (point.x < r.left || point.x >= r.right || point.y < r.top || point.y >= r.bottom) {
        return std::nullopt;
    }
    return PointF{(point.x - r.left) / (r.right - r.left), (point.y - r.top) / (r.bottom - r.top)};
}

}  // namespace lumora::support
