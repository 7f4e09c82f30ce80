// settings.json: a record the reader accepts is written as a text that reads as the same record,
// and that text is written again unchanged; bytes after the document make it no record.
#include "downloads/settings.hpp"
#include "fuzz.hpp"

using namespace quenmar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    auto settings = downloads::parse_settings(text);
    if (!settings) return 0;
    for (const std::string& tail : {std::string(1, '\0'), std::string("\0x", 2), std::string("x")})
        PROPERTY(!downloads::parse_settings(text + tail), fuzz::shown(text) + " followed by " + fuzz::shown(tail) + " reads");
    auto written = downloads::serialize_settings(*settings);
    // Only a folder that is not UTF-8 cannot be written, and the reader never gives one.
    PROPERTY(written, "the record of " + fuzz::shown(text) + " cannot be written: " + written.error().message);
    auto again = downloads::parse_settings(*written);
    PROPERTY(again && *again == *settings, "written form " + fuzz::shown(*written) + " reads as another record");
    auto rewritten = downloads::serialize_settings(*again);
    PROPERTY(rewritten && *rewritten == *written, "written twice differs: " + fuzz::shown(*written));
    return 0;
}
