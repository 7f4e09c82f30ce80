/*
 * Classifies one header-callback line as a status line, a field, the blank end line or something
 * else. Name and value are views into the caller's buffer, so they last only as long as that line
 * does.
 */
#include "net/head_line.hpp"

namespace quenmar::net {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

HeadLine parse_head_line(std::string_view line) {
    HeadLine out;
    if (line.starts_with("HTTP/")) {
        const auto space = line.find(' ');
        // Three characters must follow the first space: in "HTTP/1.1 200" the space is at 8 and
        // the size is 12, exactly 8 + 4.
        if (space == std::string_view::npos || line.size() < space + 4) {
            out.kind = HeadLine::Kind::ShortStatus;
            return out;
        }
        for (std::size_t i = space + 1; i < space + 4; ++i) {
            if (line[i] < '0' || line[i] > '9') {
                out.kind = HeadLine::Kind::BadStatus;
                out.status = 0;
                return out;
            }
            // Digits accumulate left to right: 3, 0, 1 give 3, then 30, then 301.
            out.status = out.status * 10 + (line[i] - '0');
        }
        out.kind = HeadLine::Kind::Status;
        return out;
    }
    if (trim(line).empty()) {
        out.kind = HeadLine::Kind::End;
        return out;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return out;
    out.kind = HeadLine::Kind::Field;
    out.name = trim(line.substr(0, colon));
    out.value = trim(line.substr(colon + 1));
    return out;
}

}  // namespace quenmar::net
