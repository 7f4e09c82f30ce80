#pragma once
// Errors are values: every fallible operation returns Result<T>. The message is the display text
// that reaches a log line or a page.
#include <expected>
#include "common/format.hpp"
#include <string>
#include <utility>

namespace quenmar {

struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error{std::move(message)}); }

template <class... Args>
std::unexpected<Error> failf(std::string_view pattern, const Args&... args) {
    return fail(quenmar::format(pattern, args...));
}

// A broken internal invariant: one line on standard error, then abort.
[[noreturn]] void die(const std::string& message);

}  // namespace quenmar
