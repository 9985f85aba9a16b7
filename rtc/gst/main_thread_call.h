#pragma once
// Runs work on the Qt main thread, queued from any thread, in the order it was queued.

#include <functional>

namespace lumora::rtc::gst {

// Any thread, with a QCoreApplication. fn runs from the main thread's event loop, never
// inside this call.
void callOnMainThread(std::function<void()> fn);

}  // namespace lumora::rtc::gst
