#pragma once
// Blocks until a task finishes and hands back its value or rethrows its exception here.
// QCoro::waitFor in QCoro 0.8 never returns when the task throws, so tests of failure
// paths use this instead. Also: waiting on real sockets and processes in real time.

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace lumora::testkit {

namespace detail {
template <class T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error,
                         bool& done, QEventLoop& loop) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<void> settleVoid(QCoro::Task<void> task, std::exception_ptr& error, bool& done,
                                    QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
}  // namespace detail

template <class T>
T waitOrThrow(QCoro::Task<T> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto running = detail::settleVoid(std::move(task), error, done, loop);
        if (!done) {
            loop.exec();
        }
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        std::optional<T> value;
        auto running = detail::settle(std::move(task), value, error, done, loop);
        if (!done) {
            loop.exec();
        }
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
}

// Runs the event loop until done() holds (true) or limitMs have passed (false).
inline bool waitFor(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limitMs) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace lumora::testkit
