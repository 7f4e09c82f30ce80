#include "scripts/scripts.hpp"

#include <cstddef>

// scripts.inc is written from the lists in CMakeLists.txt: QUENMAR_SCRIPT(name) for each script
// with an accessor of its own, QUENMAR_PAGE_API(name) for the page API in injection order.

namespace quenmar::embedded {
#define QUENMAR_SCRIPT(symbol)           \
    extern const unsigned char symbol[]; \
    extern const std::size_t symbol##_size;
#define QUENMAR_PAGE_API(symbol) QUENMAR_SCRIPT(symbol)
#include "scripts.inc"
#undef QUENMAR_SCRIPT
#undef QUENMAR_PAGE_API
}  // namespace quenmar::embedded

namespace quenmar::scripts {

namespace {
std::string_view text(const unsigned char* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}
}  // namespace

#define QUENMAR_SCRIPT(symbol) \
    std::string_view symbol() { return text(embedded::symbol, embedded::symbol##_size); }
#define QUENMAR_PAGE_API(symbol)
#include "scripts.inc"
#undef QUENMAR_SCRIPT
#undef QUENMAR_PAGE_API

std::vector<std::string_view> global_page_scripts() {
    return {
#define QUENMAR_SCRIPT(symbol)
#define QUENMAR_PAGE_API(symbol) text(embedded::symbol, embedded::symbol##_size),
#include "scripts.inc"
#undef QUENMAR_SCRIPT
#undef QUENMAR_PAGE_API
    };
}

}  // namespace quenmar::scripts
