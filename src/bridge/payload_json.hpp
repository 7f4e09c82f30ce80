#pragma once
// JSON text of page payloads and answers. nlohmann's parse and dump stay the reference: these give
// exactly their values and texts, and hand every input they do not take in one pass (and every
// malformed one, whose error text is nlohmann's) to them. What they save is the per-character cost
// of long strings, which a page can make a megabyte long.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quenmar::bridge {

// nlohmann::json::parse(text): the same value, or the same exception.
nlohmann::json parse_json(std::string_view text);

// value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace): the same text.
std::string dump_json(const nlohmann::json& value);

}  // namespace quenmar::bridge
