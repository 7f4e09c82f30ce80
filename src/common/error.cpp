#include "common/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace quenmar {

void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace quenmar
