// The process's CPU time counts every thread's.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "rtc/process_cpu_time.h"

using lumora::rtc::processCpuTimeMs;

namespace {

double threadCpuMs() {
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               10000.0;
    };
    return ms(kernel) + ms(user);
}

}  // namespace

TEST(ProcessCpuTime, GrowsByWhatAnotherThreadSpends) {
    const double before = processCpuTimeMs();
    ASSERT_GE(before, 0);
    double spent = 0;
    std::thread busy([&] {
        volatile unsigned sink = 0;
        while (threadCpuMs() < 100) {
            for (int i = 0; i < 100000; ++i) {
                sink = sink + static_cast<unsigned>(i);
            }
        }
        spent = threadCpuMs();
    });
    busy.join();
    // The clock's tick (about 16 ms on Windows) is the only slack.
    EXPECT_GE(processCpuTimeMs() - before, spent - 20);
}
