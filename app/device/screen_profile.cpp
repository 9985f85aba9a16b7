/*
 * Maps each profile to its encoder limits and writes them to a sender by reading its parameters,
 * editing them and handing the whole set back. Standard exceptions from the engine end as false.
 */
#include "app/device/screen_profile.h"

#include <exception>

namespace lumora::device {

int maxBitrate(ScreenProfile profile) {
    switch (profile) {
        case ScreenProfile::weak:
            return 900'000;
        case ScreenProfile::limited:
            return 2'000'000;
        case ScreenProfile::normal:
            return 4'000'000;
    }
    // Reached only by a value outside the enum, which gets the normal limits.
    return 4'000'000;
}

double maxFramerate(ScreenProfile profile) {
    switch (profile) {
        case ScreenProfile::weak:
            return 6;
        case ScreenProfile::limited:
            return 10;
        case ScreenProfile::normal:
            return 15;
    }
    return 15;
}

const char* toString(ScreenProfile profile) {
    switch (profile) {
        case ScreenProfile::weak:
            return "weak";
        case ScreenProfile::limited:
            return "limited";
        case ScreenProfile::normal:
            return "normal";
    }
    return "normal";
}

// The sender is taken by value so that the coroutine frame keeps it alive while the engine applies
// the parameters.
QCoro::Task<bool> setScreenProfile(std::shared_ptr<rtc::RtpSender> sender, ScreenProfile profile,
                                   double scale) {
    if (!sender) {
        co_return false;
    }
    rtc::RtpParameters parameters;
    // Start from the sender's own parameters, so that fields not changed below go back as they
    // were read.
    try {
        parameters = sender->parameters();
    } catch (const std::exception&) {
        co_return false;
    }
    // Without encodings nothing can carry the limits, so a write must not count as success.
    if (parameters.encodings.empty()) {
        co_return false;
    }
    // Under pressure the encoder drops frames rather than sharpness: text must stay legible.
    parameters.degradationPreference = "maintain-resolution";
    for (auto& encoding : parameters.encodings) {
        encoding.maxFramerate = maxFramerate(profile);
        encoding.maxBitrate = maxBitrate(profile);
        encoding.scaleResolutionDownBy = scale;
    }
    try {
        auto applying = sender->setParameters(parameters);
        co_return co_await applying;
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace lumora::device
