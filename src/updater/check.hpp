#pragma once
// Asking the endpoints for a newer version, and fetching the package a manifest names.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "updater/http.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/settings.hpp"

namespace quenmar::updater {

// Tries the endpoints in order: the first 204 means no update; the first success answer whose
// body is a manifest is taken; a transport failure or a manifest that does not convert is
// remembered (the last one wins) and the next endpoint asked; other statuses are passed over.
// A bad address, a client that cannot be built, or a success body that cannot be read, is longer
// than 1 MiB or is not JSON ends the check at once.
Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater, const HttpGet& get);

// Streams the package into `into` as it arrives. A status outside 2xx fails with
// "`Download request failed with status: 404 Not Found`"; a body longer than `limit`, or longer
// than the Content-Length the answer announced, is refused; a gate that stops ends it early.
Result<> download_package(std::string_view package_url, const HttpGet& get, PackageFile& into, std::uint64_t limit,
                          const QuitGate* gate = nullptr);

// Downloads the package into a temporary file, checks its signature against the key over that
// file, and only then installs it. The first failing step's error is the result. With a gate, the
// whole of it is one section of that gate (the package manager's run excepted).
Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, const InstallContext& context);
// The same, with the temporary-folder parents of this process's environment, the package limit
// of the build and the process's installation gate.
Result<> fetch_and_install_update(const AvailableUpdate& update, const HttpGet& get, CommandRunner& runner);

}  // namespace quenmar::updater
