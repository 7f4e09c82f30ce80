#pragma once
// One line of a response head as libcurl hands it to a header callback: the status line of each
// head (a redirect or an interim answer starts a new one), a header field, or the blank line that
// ends the head.
#include <string_view>

namespace quenmar::net {

struct HeadLine {
    enum class Kind {
        Status,       // "HTTP/... NNN ...": `status` holds the code
        ShortStatus,  // "HTTP/..." without a space and three characters after it
        BadStatus,    // "HTTP/... " followed by something other than three digits
        End,          // blank (white space only)
        Field,        // "name: value", both without surrounding blanks
        Other,        // a line without a colon
    };
    Kind kind = Kind::Other;
    long status = 0;
    std::string_view name, value;
};

HeadLine parse_head_line(std::string_view line);

}  // namespace quenmar::net
