/*
 * Passes the message to log_line, then aborts the process.
 */
#include "common/error.hpp"
#include "common/diagnostics.hpp"

#include <cstdio>
#include <cstdlib>

namespace quenmar {

void die(const std::string& message) {
    log_line(message);
    std::abort();
}

}  // namespace quenmar
