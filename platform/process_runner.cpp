// The process runner on QProcess; the time limit runs on the injected Clock.
#include "platform/process_runner.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <coroutine>

namespace lumora::platform {
namespace {

QStringList toQt(const std::vector<std::string>& args) {
    QStringList list;
    for (const auto& a : args) {
        list << QString::fromStdString(a);
    }
    return list;
}

// Resumes when the process has finished or, with a limit, when the limit runs out
// (whichever comes first; timedOut tells which).
class ProcessEnd {
public:
    ProcessEnd(QProcess& process, core::Clock* clock, core::Duration limit)
        : process_(process), clock_(clock), limit_(limit) {}

    bool await_ready() const { return process_.state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> h) {
        handle_ = h;
        connection_ = QObject::connect(&process_, &QProcess::finished, &process_,
                                       [this](int, QProcess::ExitStatus) { resume(); });
        if (clock_) {
            timer_ = clock_->singleShot(limit_, [this] {
                timedOut_ = true;
                resume();
            });
        }
    }
    bool await_resume() const { return timedOut_; }

private:
    void resume() {
        QObject::disconnect(connection_);
        timer_.cancel();
        std::coroutine_handle<> h = std::exchange(handle_, nullptr);
        if (h) {
            h.resume();
        }
    }

    QProcess& process_;
    core::Clock* clock_;
    core::Duration limit_;
    std::coroutine_handle<> handle_;
    QMetaObject::Connection connection_;
    core::Timer timer_;
    bool timedOut_ = false;
};

struct LaterDelete {
    void operator()(QProcess* p) const {
        // The process object may be the sender of the signal that resumed us.
        p->disconnect();
        p->deleteLater();
    }
};

class QtProcessRunner final : public ProcessRunner {
public:
    explicit QtProcessRunner(core::Clock& clock) : clock_(clock) {}

    bool startDetached(const std::string& program, const std::vector<std::string>& args) override {
        return QProcess::startDetached(QString::fromStdString(program), toQt(args));
    }

    QCoro::Task<ProcessResult> run(std::string program, std::vector<std::string> args,
                                   core::Duration timeLimit) override {
        ProcessResult result;
        // The limit counts from this call, so the time spent starting the child is in it.
        const auto begun = clock_.steadyNow();
        std::unique_ptr<QProcess, LaterDelete> process(new QProcess);
        QProcess* p = process.get();
        // Drained as it arrives so a child that writes a lot never stalls on a full pipe.
        QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, &result] {
            result.standardOutput += p->readAllStandardOutput().toStdString();
        });
        QObject::connect(p, &QProcess::readyReadStandardError, p, [p, &result] {
            result.standardError += p->readAllStandardError().toStdString();
        });
        p->start(QString::fromStdString(program), toQt(args));
        if (!p->waitForStarted()) {
            result.end = ProcessResult::End::failedToStart;
            result.error = program + " could not be started: " + p->errorString().toStdString();
            co_return result;
        }
        p->closeWriteChannel();

        const auto starting =
            std::chrono::duration_cast<core::Duration>(clock_.steadyNow() - begun);
        bool timedOut =
            co_await ProcessEnd(*p, &clock_, std::max(timeLimit - starting, core::Duration{0}));
        if (timedOut) {
            p->kill();
            co_await ProcessEnd(*p, nullptr, {});
        }
        result.standardOutput += p->readAllStandardOutput().toStdString();
        result.standardError += p->readAllStandardError().toStdString();
        if (timedOut) {
            result.end = ProcessResult::End::timedOut;
            result.error =
                program + " was killed after " + std::to_string(timeLimit.count()) + " ms";
        } else if (p->exitStatus() == QProcess::CrashExit) {
            result.end = ProcessResult::End::crashed;
            result.error = program + " crashed";
        } else {
            result.end = ProcessResult::End::exited;
            result.exitCode = p->exitCode();
        }
        co_return result;
    }

private:
    core::Clock& clock_;
};

}  // namespace

std::unique_ptr<ProcessRunner> ProcessRunner::create(core::Clock& clock) {
    return std::make_unique<QtProcessRunner>(clock);
}

}  // namespace lumora::platform
