#pragma once
// g++ 12 has no <format>: a small "{}" substitution for messages. Each "{}" takes the next argument
// (strings as they are, numbers in decimal); "{{" and "}}" are literal braces.
#include <string>
#include <string_view>
#include <type_traits>

namespace quenmar {

namespace detail {
inline void append_arg(std::string& out, std::string_view s) { out += s; }
inline void append_arg(std::string& out, const std::string& s) { out += s; }
inline void append_arg(std::string& out, const char* s) { out += s ? s : ""; }
inline void append_arg(std::string& out, char c) { out += c; }
inline void append_arg(std::string& out, bool b) { out += b ? "true" : "false"; }
template <class T>
    requires std::is_arithmetic_v<T>
void append_arg(std::string& out, T v) {
    out += std::to_string(v);
}
// Room an argument takes, so that a long text is copied into the result once.
inline std::size_t arg_size(std::string_view s) { return s.size(); }
inline std::size_t arg_size(const std::string& s) { return s.size(); }
inline std::size_t arg_size(const char* s) { return s ? std::char_traits<char>::length(s) : 0; }
template <class T>
std::size_t arg_size(const T&) {
    return 24;
}
}  // namespace detail

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + (std::size_t(0) + ... + detail::arg_size(args)));
    std::size_t pos = 0;
    auto next = [&](auto const& arg) {
        for (;;) {
            std::size_t brace = pattern.find_first_of("{}", pos);
            if (brace == std::string_view::npos) {
                out += pattern.substr(pos);
                pos = pattern.size();
                return;
            }
            out += pattern.substr(pos, brace - pos);
            if (brace + 1 < pattern.size() && pattern[brace + 1] == pattern[brace] && pattern[brace] == '}') {
                out += '}';
                pos = brace + 2;
                continue;
            }
            if (pattern[brace] == '{' && brace + 1 < pattern.size() && pattern[brace + 1] == '{') {
                out += '{';
                pos = brace + 2;
                continue;
            }
            if (pattern[brace] == '{' && brace + 1 < pattern.size() && pattern[brace + 1] == '}') {
                detail::append_arg(out, arg);
                pos = brace + 2;
                return;
            }
            out += pattern[brace];
            pos = brace + 1;
        }
    };
    (next(args), ...);
    (void)next;  // unused when there are no arguments
    // The rest, with escaped braces.
    while (pos < pattern.size()) {
        std::size_t brace = pattern.find_first_of("{}", pos);
        if (brace == std::string_view::npos) {
            out += pattern.substr(pos);
            break;
        }
        out += pattern.substr(pos, brace - pos);
        out += pattern[brace];
        pos = brace + ((brace + 1 < pattern.size() && pattern[brace + 1] == pattern[brace]) ? 2 : 1);
    }
    return out;
}

}  // namespace quenmar
