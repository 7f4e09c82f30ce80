/*
 * Returns the package kind macro supplied by the build; compilation stops when the build omits it.
 */
#include "package_kind/package_kind.hpp"

#ifndef QUENMAR_PACKAGE_KIND
#error "QUENMAR_PACKAGE_KIND must be defined by the build"
#endif

namespace quenmar::package_kind {

std::string_view compiled_package_kind() { return QUENMAR_PACKAGE_KIND; }

}  // namespace quenmar::package_kind
