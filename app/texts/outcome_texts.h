#pragma once
// Russian texts for the broker's reason codes: why a connect was refused, what an
// error means, why a session ended. Codes compare exactly (case matters); every
// function falls back to a general text so a newer broker never leaves the user blank.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::texts {

std::string sessionRejectedText(std::string_view reason,
                                std::optional<std::int64_t> retryAfterSeconds = std::nullopt);
std::string brokerErrorText(std::string_view code);
// by: the "by" of a session end, or "disconnect" when the link itself was lost.
std::string sessionEndedText(std::string_view by);

}  // namespace lumora::texts
