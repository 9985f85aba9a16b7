#pragma once
// Where a rating prompt stands: offered, on its way, confirmed, refused, or gone.

namespace lumora::quality {

enum class RatingState { open, sending, sent, failed, closed };

}  // namespace lumora::quality
