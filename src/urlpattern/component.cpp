// One compiled component: its regular expression or matcher program, its pattern string, and
// its match (https://urlpattern.spec.whatwg.org/, "Components").
#include "urlpattern/internal.hpp"

#include "common/format.hpp"
#include "urlpattern/matcher.hpp"
#include "urlpattern/regex_translate.hpp"

namespace quenmar::urlpattern {

namespace {

// The matcher's program for parts without a custom regular expression: the same match as the
// generated regular expression. Where that expression nests a quantifier over a wildcard, the
// program has the single quantifier that finds the same end positions in the same order
// ("(?:.*)*" and "(?:.*)+" are ".*", "(?:[^/]+?)*" is "[^/]*", "(?:[^/]+?)+" is "[^/]+"), and an
// optional full wildcard "(.*)?" is "(.+)?" (the web's engine drops an empty optional iteration).
Program build_program(const std::vector<Part>& parts, const ParseOptions& options) {
    using Op = Instruction::Op;
    ProgramBuilder b(options.ignore_case);
    // Only the first byte of the delimiter is used. With no delimiter, a segment wildcard matches
    // any byte.
    const bool delimited = !options.delimiter.empty();
    const char delimiter = delimited ? options.delimiter[0] : 0;
    auto one_segment_byte = [&] {
        if (delimited) b.op(Op::AnyBut, delimiter);
        else b.op(Op::Any);
    };
    // A full wildcard consumes any byte but a newline; every other wildcard consumes one segment
    // byte.
    auto one = [&](PartType type) {
        if (type == PartType::FullWildcard) b.op(Op::AnyButNewline);
        else one_segment_byte();
    };
    auto star = [&](PartType type) {  // greedy
        // The split's first target (body) is preferred, which makes this loop greedy. The body
        // consumes one byte and jumps back to the split, while the second target exits the loop.
        const auto loop = b.split();
        const auto body = b.here();
        one(type);
        b.jump(loop);
        b.patch_split(loop, body, b.here());
    };
    auto plus = [&](PartType type) {  // greedy
        // One byte is mandatory; after it, a split prefers jumping back to body for another byte.
        const auto body = b.here();
        one(type);
        const auto more = b.split();
        b.patch_split(more, body, b.here());
    };
    // The wildcard's own expression: "[^d]+?" (lazy) or ".*" (greedy).
    auto wildcard = [&](PartType type) {
        if (type == PartType::FullWildcard) {
            star(type);
            return;
        }
        // For a segment wildcard, the split after each byte prefers leaving over taking another
        // byte. This gives the lazy "+?" form: at least one byte, and as few as the rest of the
        // pattern allows.
        const auto body = b.here();
        one(type);
        const auto more = b.split();
        b.patch_split(more, b.here(), body);
    };
    // Only non-text parts are counted here. Part g saves its capture start in slot 2g and its end
    // in slot 2g+1, e.g. the third such part uses slots 4 and 5.
    std::size_t group = 0;
    for (const auto& part : parts) {
        if (part.type == PartType::FixedText) {
            if (part.modifier == Modifier::None) {
                b.bytes(part.value);
            } else if (!part.value.empty()) {
                // One-or-more text is emitted once, then a greedy split loops back to repeat it.
                if (part.modifier == Modifier::OneOrMore) {
                    const auto body = b.here();
                    b.bytes(part.value);
                    const auto more = b.split();
                    b.patch_split(more, body, b.here());
                } else {
                    // Optional text is a greedy choice between matching the bytes and skipping
                    // them. For zero-or-more, a jump back to the split turns that choice into a
                    // loop.
                    const auto choice = b.split();
                    const auto body = b.here();
                    b.bytes(part.value);
                    if (part.modifier == Modifier::ZeroOrMore) b.jump(choice);
                    b.patch_split(choice, body, b.here());
                }
            }
            continue;
        }
        const std::size_t g = group++;
        const PartType type = part.type;
        if (part.prefix.empty() && part.suffix.empty()) {
            switch (part.modifier) {
                case Modifier::None:
                    b.save(2 * g);
                    wildcard(type);
                    b.save(2 * g + 1);
                    break;
                case Modifier::Optional: {
                    const auto choice = b.split();
                    const auto body = b.here();
                    // The split prefers entering the group. A skipped group never reaches its save
                    // instructions, and match reports such a group as unmatched. Per the
                    // function's comment, an optional full wildcard is emitted as one or more
                    // bytes.
                    b.save(2 * g);
                    if (type == PartType::FullWildcard) plus(type);
                    else wildcard(type);
                    b.save(2 * g + 1);
                    b.patch_split(choice, body, b.here());
                    break;
                }
                case Modifier::ZeroOrMore:
                    b.save(2 * g);
                    star(type);
                    b.save(2 * g + 1);
                    break;
                case Modifier::OneOrMore:
                    b.save(2 * g);
                    // A one-or-more full wildcard becomes a plain star, since "(?:.*)+" finds the
                    // same ends as ".*".
                    if (type == PartType::FullWildcard) star(type);
                    else plus(type);
                    b.save(2 * g + 1);
                    break;
            }
            continue;
        }
        // "(?:prefix(V)suffix)" with "?" or, repeated, "(?:prefix((?:V)(?:suffix prefix(?:V))*)suffix)"
        // with "?" for "*".
        const bool skippable = part.modifier == Modifier::Optional || part.modifier == Modifier::ZeroOrMore;
        const bool repeated = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
        std::uint32_t choice = 0;
        // The skip split comes before the prefix, so skipping drops prefix, value and suffix
        // together. Its exit target is patched only once the suffix has been emitted.
        if (skippable) choice = b.split();
        const auto body = b.here();
        b.bytes(part.prefix);
        b.save(2 * g);
        wildcard(type);
        // Each repetition consumes suffix, prefix and another value while still inside the
        // capture, so the group spans every repetition. For example, with prefix "/" and the value
        // repeated, input "/a/b" captures "a/b". The final suffix follows the end save, outside
        // the capture.
        if (repeated) {
            const auto loop = b.split();
            const auto again = b.here();
            b.bytes(part.suffix);
            b.bytes(part.prefix);
            wildcard(type);
            b.jump(loop);
            b.patch_split(loop, again, b.here());
        }
        b.save(2 * g + 1);
        b.bytes(part.suffix);
        if (skippable) b.patch_split(choice, body, b.here());
    }
    return b.finish(group);
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#compile-a-component
Result<Component> compile_component(std::string_view input, Encoder encode, const ParseOptions& options) {
    // Pattern parse errors are returned unchanged.
    auto parts = parse_pattern_string(input, options, encode);
    if (!parts) return std::unexpected(parts.error());
    Component c;
    c.ignore_case = options.ignore_case;
    // The regular expression is generated for every component, even one later matched by a
    // program, because match reads group_names on every path and empty_is_unmatched on the regex
    // path.
    c.regex_source = generate_regexp(*parts, options, c.group_names, c.empty_is_unmatched);
    c.pattern_string = generate_pattern_string(*parts, options);
    // A single custom regular expression part sends the whole component to std::regex; otherwise a
    // program is built.
    for (const auto& p : *parts)
        if (p.type == PartType::Regexp) c.has_regexp_groups = true;
    // The length error quotes at most the first 64 bytes of the input.
    if (c.has_regexp_groups) {
        // Only a custom group needs std::regex, whose compiler and matcher recurse and backtrack:
        // its source is bounded.
        if (c.regex_source.size() > Component::kMaxRegexSource)
            return failf("pattern component too long for a regular expression: {} bytes, at most {}: {}",
                         c.regex_source.size(), Component::kMaxRegexSource, input.substr(0, 64));
        // The generated source is translated before std::regex compiles it, and a translation
        // error is returned as is.
        auto translated = translate_regexp(c.regex_source);
        if (!translated) return std::unexpected(translated.error());
        try {
            // libstdc++'s polynomial mode: a breadth-first matcher (no exponential backtracking, and
            // recursion bounded by the expression's size rather than the input's).
            auto flags = std::regex::ECMAScript | std::regex_constants::__polynomial;
            if (options.ignore_case) flags |= std::regex::icase;
            c.regex = std::make_shared<const std::regex>(*translated, flags);
        } catch (const std::regex_error& e) {
            // The message names the generated source, not the library's own error text.
            return fail("invalid regular expression in pattern: " + c.regex_source);
        }
        return c;
    }
    // The program is built even when a shape chosen below lets match skip it.
    c.program = std::make_shared<const Program>(build_program(*parts, options));
    // Shapes that need no program at all.
    if (parts->empty()) {
        c.shape = Component::Shape::Empty;
    } else if (parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
               (*parts)[0].modifier == Modifier::None && (*parts)[0].prefix.empty() && (*parts)[0].suffix.empty()) {
        c.shape = Component::Shape::Anything;
    } else if (parts->size() == 1 && (*parts)[0].type == PartType::FixedText &&
               (*parts)[0].modifier == Modifier::None && !options.ignore_case) {
        c.shape = Component::Shape::Fixed;
        c.fixed = (*parts)[0].value;
    } else if (parts->size() == 2 && !options.ignore_case) {
        // "*" then text ("*.example.com") or text then "*" ("/api/*"): "^(.*)text$" and
        // "^text(.*)$" match exactly when the input ends or starts with the text.
        auto plain_wildcard = [](const Part& p) {
            return p.type == PartType::FullWildcard && p.modifier == Modifier::None && p.prefix.empty() &&
                   p.suffix.empty();
        };
        auto plain_text = [](const Part& p) { return p.type == PartType::FixedText && p.modifier == Modifier::None; };
        // Every other two-part combination keeps the default shape and uses the program.
        if (plain_wildcard((*parts)[0]) && plain_text((*parts)[1])) {
            c.shape = Component::Shape::WildcardThenText;
            c.fixed = (*parts)[1].value;
        } else if (plain_text((*parts)[0]) && plain_wildcard((*parts)[1])) {
            c.shape = Component::Shape::TextThenWildcard;
            c.fixed = (*parts)[0].value;
        }
    }
    return c;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_matches_special_scheme(const Component& protocol) {
    // The protocol matches a special scheme when its component accepts any one of these six names.
    // match is called without a result, so no groups are built.
    for (const char* s : {"ftp", "file", "http", "https", "ws", "wss"})
        if (protocol.match(s, nullptr)) return true;
    return false;
}

// Matching one component: the regular expression's or the program's match and its groups, as
// https://urlpattern.spec.whatwg.org/#create-a-component-match-result makes them.
bool Component::match(std::string_view input, ComponentResult* out) const {
    // The input is recorded and old groups are cleared before matching, so a failed match leaves
    // the input in out with no groups.
    if (out) {
        out->input = std::string(input);
        out->groups.clear();
    }
    switch (shape) {
        case Shape::Empty:
            return input.empty();
        case Shape::Anything:
            // The single group is the whole input. at(0) throws if no group name was generated.
            if (out) out->groups.emplace_back(group_names.at(0), std::string(input));
            return true;
        case Shape::Fixed:
            return input == fixed;
        case Shape::WildcardThenText:
            if (!input.ends_with(fixed)) return false;
            // For example, fixed ".example.com" on input "a.b.example.com" gives the group "a.b".
            if (out) out->groups.emplace_back(group_names.at(0), std::string(input.substr(0, input.size() - fixed.size())));
            return true;
        case Shape::TextThenWildcard:
            if (!input.starts_with(fixed)) return false;
            if (out) out->groups.emplace_back(group_names.at(0), std::string(input.substr(fixed.size())));
            return true;
        case Shape::General:
            break;
    }
    if (program) {
        // Slots are collected only when groups are wanted.
        std::vector<std::optional<size_t>> slots;
        if (!program->run(input, out ? &slots : nullptr)) return false;
        if (out) {
            for (size_t i = 0; i < group_names.size(); ++i) {
                // Group i counts as matched only when both its start and end slots are set, and
                // its text runs from the start slot to the end slot.
                if (slots[2 * i] && slots[2 * i + 1])
                    out->groups.emplace_back(group_names[i],
                                             std::string(input.substr(*slots[2 * i], *slots[2 * i + 1] - *slots[2 * i])));
                else
                    out->groups.emplace_back(group_names[i], std::nullopt);
            }
        }
        return true;
    }
    std::cmatch m;
    // Group name i corresponds to submatch i+1, because submatch 0 is the whole match.
    if (!std::regex_search(input.data(), input.data() + input.size(), m, *regex)) return false;
    if (out) {
        for (size_t i = 0; i < group_names.size(); ++i) {
            // A group is unmatched if it took no part in the match, if the regex has fewer groups
            // than names, or if its capture is empty and empty_is_unmatched marks it.
            bool matched = i + 1 < m.size() && m[i + 1].matched &&
                           !(m[i + 1].length() == 0 && empty_is_unmatched[i]);
            if (matched) out->groups.emplace_back(group_names[i], m[i + 1].str());
            else out->groups.emplace_back(group_names[i], std::nullopt);
        }
    }
    return true;
}

}  // namespace quenmar::urlpattern
