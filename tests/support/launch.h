#pragma once
// Runs a task to wherever it first waits and keeps its outcome for the test to inspect
// once the fake clock has moved on.

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

template <class T>
struct Outcome {
    bool finished = false;
    std::optional<T> result;
    std::string errorText;

    bool done() const { return finished; }
    bool failed() const { return finished && !result; }
    const T& value() const { return result.value(); }
    const std::string& error() const { return errorText; }
};

template <>
struct Outcome<void> {
    bool finished = false;
    bool threw = false;
    std::string errorText;

    bool done() const { return finished; }
    bool failed() const { return threw; }
    const std::string& error() const { return errorText; }
};

template <class T>
std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    // Dropped while running, the wrapper detaches and frees itself when it ends.
    [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> o) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
            } else {
                o->result = co_await t;
            }
        } catch (const std::exception& e) {
            o->errorText = e.what();
            if constexpr (std::is_void_v<T>) {
                o->threw = true;
            }
        }
        o->finished = true;
    }(std::move(task), out);
    return out;
}
