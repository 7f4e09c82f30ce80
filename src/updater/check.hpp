#pragma once
// Asking the endpoints for a newer version, and fetching the package a manifest names.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "updater/http.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/settings.hpp"

namespace quenmar::updater {

// Tries the endpoints in order: the first 204 means no update; the first success answer whose
// body is a manifest is taken; a transport failure or a manifest that does not convert is
// remembered (the last one wins) and the next endpoint asked; other statuses are passed over.
// A bad address, a client that cannot be built, or a success body that cannot be read or is not
// JSON ends the check at once.
Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater, const HttpGet& get);

// The package bytes, read whole. A status outside 2xx fails with
// "`Download request failed with status: 404 Not Found`".
Result<std::vector<std::uint8_t>> download_package(std::string_view package_url, const HttpGet& get);

// Downloads the package, checks its signature against the key, and only then installs it. The
// first failing step's error is the result.
Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, const InstallContext& context);
// The same, with the temporary-folder parents of this process's environment.
Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, CommandRunner& runner);

}  // namespace quenmar::updater
