#pragma once
// The program's own links, quenmar://open?url=<form-encoded target>, and which of a launch's
// arguments count as one. A target is only ever an address the main window may show.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navigation/navigation.hpp"
#include "url/url.hpp"

namespace quenmar::deep_links {

inline constexpr std::string_view kDeepLinkScheme = "quenmar";
inline constexpr std::string_view kDeepLinkHost = "open";
inline constexpr std::string_view kDeepLinkTargetKey = "url";
// Emitted by the deep-link service with a JSON array of link texts.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The link's target, when text is a link of ours whose first "url" value is an allowed address.
std::optional<url::Url> parse_deep_link(std::string_view text, const navigation::NavigationSettings& settings = navigation::navigation_settings());

// The target of the first link in list order that gives one.
std::optional<url::Url> first_deep_link_target(const std::vector<url::Url>& links,
                                               const navigation::NavigationSettings& settings = navigation::navigation_settings());

// The link the desktop starts us with: args is exactly the program path and one URL whose scheme
// is one of schemes. Used for our own arguments and for a second launch's.
std::optional<url::Url> sole_link_argument(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// A second launch's arguments, program path first: the target of the first argument in any
// position that is an acceptable link.
std::optional<url::Url> second_launch_target(const std::vector<std::string>& argv,
                                             const navigation::NavigationSettings& settings = navigation::navigation_settings());

// Payload of kDeepLinkEvent: a JSON array of the links' serializations.
std::string deep_link_event_payload(const std::vector<url::Url>& links);
// Reads a payload back: every element must be a string that parses as a URL, else nothing.
std::optional<std::vector<url::Url>> read_deep_link_event_payload(std::string_view payload);

}  // namespace quenmar::deep_links
