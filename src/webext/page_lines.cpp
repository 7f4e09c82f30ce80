#include "webext/page_lines.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bridge/line_limit.hpp"

namespace quenmar::webext {
namespace {

bridge::LineLimiter& limiter() {
    static bridge::LineLimiter lines;
    return lines;
}
guint timer = 0;

void write_line(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void arm_timer();

gboolean on_due(gpointer) {
    timer = 0;
    try {
        for (const std::string& line : limiter().flush()) write_line(line);
        arm_timer();
    } catch (...) {
        // Nothing may unwind into the main loop; the count is lost.
    }
    return G_SOURCE_REMOVE;
}

void arm_timer() {
    if (timer) return;
    const auto due = limiter().next_due();
    if (!due) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - bridge::LineLimiter::Clock::now());
    timer = g_timeout_add(guint(std::max<std::int64_t>(wait.count(), 0) + 1), on_due, nullptr);
}

}  // namespace

void page_line(std::string_view kind, const std::string& line) {
    for (const std::string& out : limiter().admit(kind, line)) write_line(out);
    arm_timer();
}

}  // namespace quenmar::webext
