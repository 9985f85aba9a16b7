#pragma once
// The application's side of the host's named method channels: one call, one
// asynchronous answer (a value, an error with code and message, or not implemented).

#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "platform/method_value.h"

namespace lumora::platform {

struct MethodError {
    std::string code;
    std::string message;
    bool operator==(const MethodError&) const = default;
};

class MethodResult {
public:
    MethodResult() = default;  // success without a value
    static MethodResult success(MethodValue value = {}) { return MethodResult(std::move(value)); }
    static MethodResult error(std::string code, std::string message) {
        return MethodResult(MethodError{std::move(code), std::move(message)});
    }
    static MethodResult notImplemented() { return MethodResult(NotImplemented{}); }

    bool isSuccess() const { return std::holds_alternative<MethodValue>(answer_); }
    bool isError() const { return std::holds_alternative<MethodError>(answer_); }
    bool isNotImplemented() const { return std::holds_alternative<NotImplemented>(answer_); }
    // The success value; null for an error or not implemented.
    const MethodValue& value() const;
    // The error; empty code and message unless isError().
    const MethodError& error() const;

    bool operator==(const MethodResult&) const = default;

private:
    struct NotImplemented {
        bool operator==(const NotImplemented&) const = default;
    };
    template <class T>
    explicit MethodResult(T answer) : answer_(std::move(answer)) {}
    std::variant<MethodValue, MethodError, NotImplemented> answer_;
};

class Messenger {
public:
    virtual ~Messenger() = default;

    // Calls method on channel with one argument. Answered exactly once; a channel that
    // nobody serves answers not implemented. Never throws; resumes on the main thread.
    virtual QCoro::Task<MethodResult> invokeMethod(std::string channel, std::string method,
                                                   MethodValue args) = 0;
};

}  // namespace lumora::platform
