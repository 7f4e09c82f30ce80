#pragma once
// The deep-link service (registration of our scheme with the desktop, the links of the latest
// launch) and the shell's handling of links and second launches.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "webview/app.hpp"
#include "url/url.hpp"

namespace quenmar::app {

// "deep-link": at start, takes a link given as the only argument and announces it.
webview::Service deep_link_service();

// Registers every configured scheme with the desktop; the first failure ends it.
Result<> register_deep_link_schemes(webview::App& app);
// The links of the latest launch that the service recognised; none at first.
Result<std::optional<std::vector<url::Url>>> current_deep_links();
// A second launch's arguments, before on_second_instance: a sole link becomes the current links
// and is announced.
void apply_second_launch_links(webview::App& app, const std::vector<std::string>& argv);

// Listener of kDeepLinkEvent: opens the first acceptable link of the payload.
void handle_deep_link_event(webview::App& app, const std::string& payload);
// Called for every second launch on the bus thread: brings the window forward and opens the first
// acceptable link among argv. cwd is not used.
void on_second_instance(webview::App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace quenmar::app
