#include "deep_links/deep_link.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quenmar::deep_links {

std::optional<url::Url> parse_deep_link(std::string_view text, const navigation::NavigationSettings& settings) {
    auto link = url::parse(text);
    if (!link) return std::nullopt;
    // The parser lowercases the scheme but keeps the host of a non-special scheme as written.
    if (link->scheme != kDeepLinkScheme) return std::nullopt;
    if (!link->host || *link->host != kDeepLinkHost) return std::nullopt;
    if (!link->query) return std::nullopt;
    for (const auto& [key, value] : url::parse_form_urlencoded(*link->query)) {
        if (key != kDeepLinkTargetKey) continue;
        // The first "url" decides, even when it is unusable.
        auto target = url::parse(value);
        if (!target || !navigation::is_allowed_url(*target, settings)) return std::nullopt;
        return std::move(*target);
    }
    return std::nullopt;
}

std::optional<url::Url> first_deep_link_target(const std::vector<url::Url>& links, const navigation::NavigationSettings& settings) {
    // Each link is serialized and parsed again, so the same checks apply as for raw text.
    for (const auto& link : links)
        if (auto target = parse_deep_link(link.href(), settings)) return target;
    return std::nullopt;
}

std::optional<url::Url> sole_link_argument(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
    // Anything other than the program path plus exactly one argument does not count as a desktop
    // launch. Only the scheme is checked here, not the target.
    if (args.size() != 2) return std::nullopt;
    auto link = url::parse(args[1]);
    if (!link) return std::nullopt;
    if (std::find(schemes.begin(), schemes.end(), link->scheme) == schemes.end()) return std::nullopt;
    return std::move(*link);
}

std::optional<url::Url> second_launch_target(const std::vector<std::string>& argv, const navigation::NavigationSettings& settings) {
    // argv[0] is tried like any other argument.
    for (const auto& arg : argv)
        if (auto target = parse_deep_link(arg, settings)) return target;
    return std::nullopt;
}

std::string deep_link_event_payload(const std::vector<url::Url>& links) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& link : links) array.push_back(link.href());
    return array.dump();
}

std::optional<std::vector<url::Url>> read_deep_link_event_payload(std::string_view payload) {
    // The JSON library takes a NUL for the end of the text; no JSON text holds one.
    if (payload.find('\0') != std::string_view::npos) return std::nullopt;
    // Parsing with exceptions turned off makes bad JSON a discarded value instead of a throw. An
    // empty array gives an empty list, not nothing.
    auto json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    std::vector<url::Url> links;
    for (const auto& element : json) {
        if (!element.is_string()) return std::nullopt;
        auto link = url::parse(element.get_ref<const std::string&>());
        if (!link) return std::nullopt;
        links.push_back(std::move(*link));
    }
    return links;
}

}  // namespace quenmar::deep_links
