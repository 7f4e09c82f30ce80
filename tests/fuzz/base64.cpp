// Base64: any bytes encode and decode back; a text that decodes is the one encoding of its value
// (strict padding, no unused bits, no whitespace).
#include "base64/base64.hpp"
#include "fuzz.hpp"

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    const std::string text = base64::encode(bytes);
    PROPERTY(text.size() == (size + 2) / 3 * 4, "encoded length");
    auto back = base64::decode(text);
    PROPERTY(back && back->size() == size && std::equal(back->begin(), back->end(), data),
             "decode(encode(x)) != x for " + fuzz::shown(text));
    const std::string_view as_text = fuzz::as_text(data, size);
    if (auto decoded = base64::decode(as_text))
        PROPERTY(base64::encode(*decoded) == as_text, fuzz::shown(as_text) + " decodes to a value that encodes differently");
    return 0;
}
