#pragma once
// Where the letterboxed remote picture lies inside the video area, and how a view point
// becomes a normalised device point.

#include <optional>

namespace lumora::support {

// Sizes and positions are the view's logical pixels, origin at the area's top-left corner.
struct SizeF {
    double width = 0;
    double height = 0;
};

struct PointF {
    double x = 0;
    double y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

struct RectF {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    friend bool operator==(const RectF&, const RectF&) = default;
};

// The content fitted into the box, centred and touching two opposite sides. A degenerate
// box or content (a side zero or negative) gives the whole box.
RectF containRect(SizeF box, SizeF content);

// The point relative to the picture, each coordinate in [0, 1); none when the point lies
// outside it (the right and bottom edges are outside) or the picture is empty.
std::optional<PointF> normalisePoint(PointF point, SizeF box, SizeF content);

}  // namespace lumora::support
