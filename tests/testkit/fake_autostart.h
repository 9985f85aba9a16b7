#pragma once
// An autostart list in memory: the standing choice and the one-time start, and whether
// writing works at all.

#include "platform/autostart.h"

namespace lumora::testkit {

class FakeAutostart final : public platform::Autostart {
public:
    bool enabled() const override { return standing; }
    bool setEnabled(bool on) override {
        if (!writable) {
            return false;
        }
        standing = on;
        return true;
    }
    bool armOnce() override {
        if (standing) {
            return true;
        }
        armed = writable;
        return writable;
    }
    void disarmOnce() override { armed = false; }

    bool standing = false;
    bool armed = false;
    bool writable = true;
};

}  // namespace lumora::testkit
