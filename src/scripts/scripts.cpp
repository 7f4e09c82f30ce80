#include "scripts/scripts.hpp"

#include <cstddef>

#define QUENMAR_SCRIPT(symbol)                                  \
    namespace quenmar::embedded {                               \
    extern const unsigned char symbol[];                        \
    extern const std::size_t symbol##_size;                     \
    }                                                           \
    std::string_view quenmar::scripts::symbol() {               \
        return {reinterpret_cast<const char*>(embedded::symbol), \
                embedded::symbol##_size};                       \
    }

QUENMAR_SCRIPT(ipc_message_handler)
QUENMAR_SCRIPT(shell_globals)
QUENMAR_SCRIPT(ipc_bridge_template)
QUENMAR_SCRIPT(ipc_message_encoder)
QUENMAR_SCRIPT(metadata_template)
QUENMAR_SCRIPT(core)
QUENMAR_SCRIPT(link_click_interceptor)
QUENMAR_SCRIPT(notification_shim)
QUENMAR_SCRIPT(dialog_shim)
QUENMAR_SCRIPT(path_separators)
QUENMAR_SCRIPT(event_unlisten)
QUENMAR_SCRIPT(drag_region)

namespace quenmar::embedded {
#define QUENMAR_DECLARE(symbol)             \
    extern const unsigned char symbol[];    \
    extern const std::size_t symbol##_size;
QUENMAR_DECLARE(global_api_bundle)
QUENMAR_DECLARE(deep_link_api)
QUENMAR_DECLARE(dialog_api)
QUENMAR_DECLARE(notification_api)
QUENMAR_DECLARE(opener_api)
QUENMAR_DECLARE(updater_api)
QUENMAR_DECLARE(window_state_api)
#undef QUENMAR_DECLARE
}  // namespace quenmar::embedded

std::vector<std::string_view> quenmar::scripts::global_page_scripts() {
    auto text = [](const unsigned char* data, std::size_t size) {
        return std::string_view(reinterpret_cast<const char*>(data), size);
    };
    using namespace quenmar::embedded;
    return {
        text(global_api_bundle, global_api_bundle_size),
        text(deep_link_api, deep_link_api_size),
        text(dialog_api, dialog_api_size),
        text(notification_api, notification_api_size),
        text(opener_api, opener_api_size),
        text(updater_api, updater_api_size),
        text(window_state_api, window_state_api_size),
    };
}
