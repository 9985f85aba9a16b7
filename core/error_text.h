#pragma once
// The text of a caught failure, for status lines and replies that show it.

#include <exception>
#include <string>

namespace lumora::core {

// what() of a standard exception; "неизвестная ошибка" for anything else.
std::string errorText(const std::exception_ptr& error);

}  // namespace lumora::core
