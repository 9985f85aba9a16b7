/*
 * Rethrows the held exception so that a catch clause can reach its text; error must not be null.
 */
#include "core/error_text.h"

namespace lumora::core {

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

}  // namespace lumora::core
