#pragma once
// What the first start after an update tells the user, and how the update state changes at every
// start.
#include <optional>
#include <string>
#include <string_view>

#include "updater/state.hpp"

namespace quenmar::updater {

struct Notice {
    std::string title, body;
    bool operator==(const Notice&) const = default;
};

struct Announcement {
    State new_state;               // written at every start
    std::optional<Notice> notice;  // shown only when the running version is new
};

// current is the running version's text; versions are compared byte for byte.
Announcement decide_announcement(std::string_view current, const std::optional<State>& loaded);

// The toolkit takes NUL-terminated texts: a NUL inside the notes is shown as U+FFFD.
std::string displayable(std::string_view text);

}  // namespace quenmar::updater
