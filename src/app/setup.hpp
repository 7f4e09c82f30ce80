#pragma once
#include <string>

#include "common/error.hpp"
#include "webview/app.hpp"

namespace quenmar::app {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kOfflinePage = "shell://localhost/offline.html";

// "{base} VeltharShell/quenmar/desktop/{version}"
std::string user_agent(const std::string& version_text);

// The setup hook: runs once on the main thread when the loop is ready.
Result<> setup_app(webview::App& app);

}  // namespace quenmar::app
