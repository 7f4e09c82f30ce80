/*
 * Writes each line to standard error with one flushed call, and turns a caught exception_ptr into
 * its what() text, with a fixed fallback for thrown values that are not std::exception.
 */
#include "common/diagnostics.hpp"

#include <climits>
#include <cstdio>

namespace quenmar {

void log_line(std::string_view line) noexcept {
    // The %.*s precision is an int, so a view longer than INT_MAX is cut to INT_MAX bytes; the
    // precision also means the view needs no terminating NUL.
    const int length = line.size() > std::size_t(INT_MAX) ? INT_MAX : int(line.size());
    std::fprintf(stderr, "%.*s\n", length, line.data());
    std::fflush(stderr);
}

const char* exception_what(const std::exception_ptr& failure) noexcept {
    if (!failure) return nullptr;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return nullptr;
}

std::string exception_text(const std::exception_ptr& failure) {
    const char* what = exception_what(failure);
    return what ? what : "unknown error";
}

}  // namespace quenmar
