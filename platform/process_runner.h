#pragma once
// Starts other programs: detached (fire and forget) or run to completion with their
// exit code and both output streams, killed when a time limit runs out.

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/clock.h"

namespace lumora::platform {

struct ProcessResult {
    enum class End {
        exited,         // ended by itself; exitCode is its exit status
        crashed,        // ended by a signal or an abnormal termination
        timedOut,       // still running at the time limit, so it was killed
        failedToStart,  // the program could not be started at all
    };
    End end = End::failedToStart;
    int exitCode = -1;  // meaningful only for End::exited
    std::string standardOutput;
    std::string standardError;
    std::string error;  // what went wrong for anything but End::exited; no secrets

    bool exited() const { return end == End::exited; }
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts program with args and does not keep track of it; false when it could not
    // be started. The child outlives this object and the application.
    virtual bool startDetached(const std::string& program,
                               const std::vector<std::string>& args) = 0;

    // Runs program with args to its end. Both output streams are drained while it runs
    // (a chatty child never blocks on a full pipe). When it is still running timeLimit
    // after the call (starting it included) it is killed and the result says End::timedOut, with
    // the output read until then. Never throws; resumes on the main thread.
    virtual QCoro::Task<ProcessResult> run(std::string program, std::vector<std::string> args,
                                           core::Duration timeLimit) = 0;

    // The real runner on QProcess; the time limit runs on clock, which must outlive it.
    static std::unique_ptr<ProcessRunner> create(core::Clock& clock);
};

}  // namespace lumora::platform
