/*
 * Opens the test X display with retries and makes test processes take turns through one lock file
 * per display name.
 */
#include "tests/platform/x11_test_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace lumora::testkit {
namespace {

Display* openRetrying() {
    // Up to 100 tries with 20 ms pauses, about two seconds, then null.
    for (int i = 0; i < 100; ++i) {
        if (Display* d = XOpenDisplay(nullptr)) {
            return d;
        }
        poll(nullptr, 0, 20);
    }
    return nullptr;
}

}  // namespace

Display* openTestDisplay() {
    static Display* const keepServerUp = openRetrying();
    return keepServerUp != nullptr ? openRetrying() : nullptr;
}

DisplayTurn::DisplayTurn() {
    const char* display = std::getenv("DISPLAY");
    std::string name = display != nullptr ? display : "none";
    // Keeps the file name free of separators: ":0.0" becomes "_0_0".
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    fd_ = open(("/tmp/lumora-xtest-" + name + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        flock(fd_, LOCK_EX);
    }
}

DisplayTurn::~DisplayTurn() {
    // Closing the descriptor also releases the lock.
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace lumora::testkit
