// update-state.json: a state the reader accepts is written as a text that reads as the same
// state and is written again unchanged; bytes after the document make it no state.
#include "fuzz.hpp"
#include "updater/state.hpp"

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    auto state = updater::parse_state(text);
    if (!state) return 0;
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2), std::string("x")})
        PROPERTY(!updater::parse_state(text + tail), fuzz::shown(text) + " followed by " + fuzz::shown(tail) + " reads");
    const std::string written = updater::serialize_state(*state);
    auto again = updater::parse_state(written);
    PROPERTY(again && *again == *state, "written form " + fuzz::shown(written) + " reads as another state");
    PROPERTY(updater::serialize_state(*again) == written, "written twice differs: " + fuzz::shown(written));
    return 0;
}
