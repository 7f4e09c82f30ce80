// .window-state.json: records the reader accepts are written as a text that reads as the same
// records and is written again unchanged; bytes after the document make it no file.
#include "fuzz.hpp"
#include "window_state/state.hpp"

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    auto states = window_state::parse_window_states(text);
    if (!states) return 0;
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2), std::string("x")})
        PROPERTY(!window_state::parse_window_states(text + tail),
                 fuzz::shown(text) + " followed by " + fuzz::shown(tail) + " reads");
    const std::string written = window_state::render_window_states(*states);
    auto again = window_state::parse_window_states(written);
    PROPERTY(again, "written form " + fuzz::shown(written) + " does not read: " + (again ? "" : again.error().message));
    PROPERTY(*again == *states, "written form " + fuzz::shown(written) + " reads as other records");
    PROPERTY(window_state::render_window_states(*again) == written, "written twice differs: " + fuzz::shown(written));
    return 0;
}
