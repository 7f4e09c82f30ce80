#pragma once
// One instance per session bus: the first one owns "<identifier>.SingleInstance"; a later launch
// calls ExecuteCallback on it with its arguments and working folder, then exits with status 0
// before any window exists. Without a usable bus every launch runs on its own.
#include <functional>
#include <string>
#include <vector>

#include "webview/app.hpp"

namespace quenmar::app {

// Runs in the running instance on the bus task (a thread of the runtime's blocking pool), once per
// second launch.
using SecondInstanceCallback =
    std::function<void(webview::App& app, const std::vector<std::string>& argv, const std::string& cwd)>;

// "single-instance"
webview::Service single_instance_service(SecondInstanceCallback callback);

}  // namespace quenmar::app
