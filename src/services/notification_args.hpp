#pragma once
// The part of a `notify` call that the desktop notification shows.
#include <string>

#include "common/error.hpp"
#include "bridge/invoke.hpp"

namespace quenmar::services {

struct NotificationText {
    std::string title;
    std::string body;
};

// From {"options": {"title": ..., "body": ..., ...}}; the other fields of the data are not shown.
Result<NotificationText> notification_text(const bridge::Payload& args);

}  // namespace quenmar::services
