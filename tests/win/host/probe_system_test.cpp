// The probe's start-up (Winsock, COM, Media Foundation) and its answer about hardware HEVC
// where there is no such encoder (wine has none).
#include <gtest/gtest.h>
#include <windows.h>

#include "host/probe/error_dialogs.h"
#include "host/probe/hardware_hevc.h"
#include "host/probe/probe_system.h"

using lumora::host::hasHardwareHevcEncoder;
using lumora::host::ProbeSystem;

TEST(ProbeSystem, StartsEverythingAndStartsAgainAfterShuttingDown) {
    for (int round = 0; round < 2; ++round) {
        ProbeSystem system;
        EXPECT_TRUE(system.ready()) << round;
    }
}

TEST(ProbeSystem, NoHardwareHevcEncoderWhereThereIsNone) {
    ProbeSystem system;
    ASSERT_TRUE(system.ready());
    EXPECT_FALSE(hasHardwareHevcEncoder());
}

TEST(ProbeSystem, ErrorDialogsStayClosed) {
    lumora::host::suppressErrorDialogs();
    const UINT mode = GetErrorMode();
    EXPECT_EQ(
        mode & (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX),
        static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX));
}
