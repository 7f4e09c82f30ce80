/*
 * Reads the title and body from a notify call's options object. A missing or null field stays an
 * empty string. Options that are not an object, or a field of another type, fail with an
 * invalid-arguments message for notify's options.
 */
#include "services/notification_args.hpp"

#include "bridge/command_args.hpp"

namespace quenmar::services {

Result<NotificationText> notification_text(const bridge::Payload& args) {
    auto options = bridge::arg_value(args, "notify", "options");
    if (!options) return std::unexpected(options.error());
    const nlohmann::json& data = **options;
    if (!data.is_object())
        return fail(bridge::invalid_args_text("notify", "options", bridge::invalid_type_text(data, "struct NotificationData")));
    NotificationText out;
    // {"title":"Hi","body":null} gives title "Hi" and body "".
    for (auto [name, field] : {std::pair{"title", &out.title}, std::pair{"body", &out.body}}) {
        auto it = data.find(name);
        if (it == data.end() || it->is_null()) continue;
        if (!it->is_string()) return fail(bridge::invalid_args_text("notify", "options", bridge::invalid_type_text(*it, "a string")));
        *field = it->get<std::string>();
    }
    return out;
}

}  // namespace quenmar::services
