#include <gtest/gtest.h>

#include "net/head_line.hpp"

namespace {

using quenmar::net::HeadLine;
using quenmar::net::parse_head_line;
using Kind = HeadLine::Kind;

TEST(HeadLine, TheLinesOfAHead) {
    struct Case {
        const char* line;
        Kind kind;
        long status;
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"HTTP/1.1 204 No Content\r\n", Kind::Status, 204, "", ""},
        {"HTTP/2 301\r\n", Kind::Status, 301, "", ""},
        {"HTTP/1.1 20", Kind::ShortStatus, 0, "", ""},
        {"HTTP/1.1 20\r\n", Kind::BadStatus, 0, "", ""},
        {"HTTP/1.1\r\n", Kind::ShortStatus, 0, "", ""},
        {"HTTP/1.1 2x4 Odd\r\n", Kind::BadStatus, 0, "", ""},
        {"\r\n", Kind::End, 0, "", ""},
        {" \t\r\n", Kind::End, 0, "", ""},
        {"Location:  https://app.quenmar.com/x \r\n", Kind::Field, 0, "Location", "https://app.quenmar.com/x"},
        {"content-length:12\r\n", Kind::Field, 0, "content-length", "12"},
        {"X-Empty:\r\n", Kind::Field, 0, "X-Empty", ""},
        {"no colon here\r\n", Kind::Other, 0, "", ""},
    };
    for (const auto& c : cases) {
        const HeadLine got = parse_head_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.status, c.status) << c.line;
        EXPECT_EQ(got.name, c.name) << c.line;
        EXPECT_EQ(got.value, c.value) << c.line;
    }
}

}  // namespace
