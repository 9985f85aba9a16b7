/*
 * Reads a result's variant without throwing; a static empty object keeps the returned reference
 * valid when the other alternative is held.
 */
#include "platform/messenger.h"

namespace lumora::platform {

const MethodValue& MethodResult::value() const {
    static const MethodValue none;
    const auto* v = std::get_if<MethodValue>(&answer_);
    return v ? *v : none;
}

const MethodError& MethodResult::error() const {
    static const MethodError none;
    const auto* e = std::get_if<MethodError>(&answer_);
    return e ? *e : none;
}

}  // namespace lumora::platform
