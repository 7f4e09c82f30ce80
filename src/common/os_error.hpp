#pragma once
// A failed system call as the updater and the child processes report it: "No such file or directory (os error 2)".
#include <cstring>
#include <string>

#include "common/error.hpp"

namespace quenmar {

inline std::string os_error_text(int errnum) {
    return quenmar::format("{} (os error {})", std::strerror(errnum), errnum);
}
inline std::unexpected<Error> os_error(int errnum) { return fail(os_error_text(errnum)); }

}  // namespace quenmar
