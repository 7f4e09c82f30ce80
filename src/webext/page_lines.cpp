#include "webext/page_lines.hpp"

#include "bridge/line_limit.hpp"
#include "gobj/timed_lines.hpp"

namespace quenmar::webext {

void page_line(std::string_view kind, const std::string& line) {
    // Lives for the process: its timer may still be due when the page that caused it is gone.
    static gobj::TimedLines<bridge::LineLimiter> lines;
    lines.line(kind, line);
}

}  // namespace quenmar::webext
