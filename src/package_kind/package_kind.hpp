#pragma once
// The package kind compiled into this executable ("deb", "rpm", "appimage" or empty). It lives in an
// object file of its own, so that the executables of the package kinds differ in that file only.
#include <string_view>

namespace quenmar::package_kind {

std::string_view compiled_package_kind();

}  // namespace quenmar::package_kind
