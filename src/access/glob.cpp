/*
 * Converts labels and patterns from UTF-8 to code points and matches them as globs. Glob::compile
 * turns the pattern text into a token list: consecutive stars collapse into one Run token, and
 * each bracket class becomes one Class token holding inclusive ranges. Glob::matches walks the
 * label's code points against those tokens, using token_matches for every kind except Run, which
 * it handles itself.
 */
#include "common/format.hpp"
#include "common/utf8.hpp"

#include "access/access.hpp"

namespace quenmar::access {

namespace {

// UTF-8 to code points; a byte of an ill-formed sequence stands for itself so that nothing is
// skipped.
std::u32string code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        if (utf8::sequence_at(s, i) < 0) {
            // The byte's unsigned value becomes the code point, so a label and a pattern that
            // carry the same stray byte still match each other.
            out.push_back(static_cast<unsigned char>(s[i++]));
            continue;
        }
        const utf8::CodePoint c = utf8::decode_at(s, i);
        out.push_back(c.value);
        i += c.length;
    }
    return out;
}

bool token_matches(const Glob::Token& t, char32_t c) {
    switch (t.kind) {
    case Glob::Token::Kind::Literal: return t.ch == c;
    case Glob::Token::Kind::One: return true;
    case Glob::Token::Kind::Class: {
        bool in = false;
        for (const auto& [lo, hi] : t.ranges) in = in || (lo <= c && c <= hi);
        // Comparing with negated flips the result for a "!" or "^" class.
        return in != t.negated;
    }
    // Run never reaches here, because matches() handles star tokens before it calls this.
    case Glob::Token::Kind::Run: break;
    }
    return false;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
    Glob g;
    g.text_ = std::string(pattern);
    const std::u32string p = code_points(pattern);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (c == U'*') {
            // Consecutive stars mean the same as one.
            if (g.tokens_.empty() || g.tokens_.back().kind != Token::Kind::Run) g.tokens_.push_back({Token::Kind::Run, 0, false, {}});
        } else if (c == U'?') {
            g.tokens_.push_back({Token::Kind::One, 0, false, {}});
        } else if (c == U'[') {
            Token t{Token::Kind::Class, 0, false, {}};
            std::size_t j = i + 1;
            if (j < p.size() && (p[j] == U'!' || p[j] == U'^')) {
                t.negated = true;
                ++j;
            }
            const std::size_t first = j;
            bool closed = false;
            for (; j < p.size(); ++j) {
                // A "]" right after "[" or after the negation mark is a member, so "[]a]" matches
                // "]" or "a".
                if (p[j] == U']' && j > first) {
                    closed = true;
                    break;
                }
                // A "-" counts as a range only when a character other than "]" follows it. For
                // "[a-]", "a" and "-" each become one-character members.
                if (j + 2 < p.size() && p[j + 1] == U'-' && p[j + 2] != U']') {
                    // For example, "[z-a]" is refused here rather than compiled into a class that
                    // matches nothing.
                    if (p[j + 2] < p[j]) return failf("glob pattern {}: reversed range in a class", pattern);
                    t.ranges.emplace_back(p[j], p[j + 2]);
                    j += 2;
                } else {
                    t.ranges.emplace_back(p[j], p[j]);
                }
            }
            if (!closed) return failf("glob pattern {}: unclosed \"[\"", pattern);
            g.tokens_.push_back(std::move(t));
            // j is at the closing "]"; the loop's ++i then moves past it.
            i = j;
        } else {
            g.tokens_.push_back({Token::Kind::Literal, c, false, {}});
        }
    }
    return g;
}

bool Glob::matches(std::string_view label) const {
    const std::u32string s = code_points(label);
    // Greedy scan that backtracks to the last "*"; every other token takes exactly one character.
    std::size_t ti = 0, si = 0;
    std::size_t star_t = std::u32string::npos, star_s = 0;
    while (si < s.size()) {
        // Records where the star and its matched text begin, so a later mismatch can return to
        // this point.
        if (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::Run) {
            star_t = ti++;
            star_s = si;
        } else if (ti < tokens_.size() && token_matches(tokens_[ti], s[si])) {
            ++ti;
            ++si;
        } else if (star_t != std::u32string::npos) {
            ti = star_t + 1;
            si = ++star_s;
        } else {
            return false;
        }
    }
    while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::Run) ++ti;
    return ti == tokens_.size();
}

}  // namespace quenmar::access
