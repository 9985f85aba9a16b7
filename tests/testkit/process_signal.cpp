/*
 * Calls kill() only with a positive process id; false without a test failure means that kill()
 * itself failed.
 */
#include "tests/testkit/process_signal.h"

#include <gtest/gtest.h>

#include <csignal>

namespace lumora::testkit {

bool signalProcess(const QProcess& process, int signal) {
    const auto pid = static_cast<pid_t>(process.processId());
    if (pid <= 0) {
        ADD_FAILURE() << "no running process to send signal " << signal << " to";
        return false;
    }
    return ::kill(pid, signal) == 0;
}

}  // namespace lumora::testkit
