#pragma once
// The diagnostic line every module writes, and what a caught exception says.
#include <exception>
#include <string>
#include <string_view>

namespace quenmar {

// One line on standard error, flushed; written in one call, so lines of two threads never mix.
void log_line(std::string_view line) noexcept;

// The what() of a std::exception, else null; the text lives as long as the exception.
const char* exception_what(const std::exception_ptr& failure) noexcept;
// The same as a text, "unknown error" for any other thrown value.
std::string exception_text(const std::exception_ptr& failure);

}  // namespace quenmar
