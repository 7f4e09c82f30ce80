// Z85: bytes of a multiple-of-4 length encode and decode back; a text that decodes encodes back
// to itself (one encoding per value), and other lengths are refused.
#include "fuzz.hpp"
#include "z85/z85.hpp"

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    auto text = z85::encode(bytes);
    PROPERTY(text.has_value() == (size % 4 == 0), "encode of " + std::to_string(size) + " bytes");
    if (text) {
        PROPERTY(text->size() == size / 4 * 5, "encoded length");
        auto back = z85::decode(*text);
        PROPERTY(back && std::equal(back->begin(), back->end(), data, data + size) && back->size() == size,
                 "decode(encode(x)) != x for " + fuzz::shown(*text));
    }
    const std::string_view as_text = fuzz::as_text(data, size);
    if (auto decoded = z85::decode(as_text)) {
        PROPERTY(size % 5 == 0, "a text of " + std::to_string(size) + " characters decodes");
        auto again = z85::encode(*decoded);
        PROPERTY(again && *again == as_text, fuzz::shown(as_text) + " decodes to a value that encodes differently");
    }
    return 0;
}
