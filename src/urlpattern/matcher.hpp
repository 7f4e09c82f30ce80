#pragma once
// The matcher of URL Pattern components without a custom regular expression: a small program
// (bytes, "any but one byte", splits, jumps, capture saves) run by a backtracking machine that
// remembers which (split, position) pairs it has tried. It finds the same match, groups included,
// as an ECMAScript engine running the component's generated regular expression, in time linear in
// program size times input length, and needs no recursion.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quenmar::urlpattern {

struct Instruction {
    enum class Op : std::uint8_t {
        Byte,           // the byte `byte` (ASCII case folded when the program ignores case)
        AnyButNewline,  // any byte but LF and CR (the regular expression's ".")
        AnyBut,         // any byte but `byte` (a segment of a delimited component)
        Any,            // any byte
        Split,          // go on at x; when that fails, at y
        Jump,           // go on at x
        Save,           // record the position in capture slot x
        Match,          // succeed when the whole input is consumed
    };
    Op op = Op::Match;
    char byte = 0;
    std::uint32_t x = 0, y = 0;
    std::uint32_t split_index = 0;  // Split: its index among the program's splits
};

class Program {
public:
    // One bit per split and input position is the machine's memory; input that would need more
    // than this does not match.
    static constexpr std::size_t kMaxStateBits = std::size_t(1) << 26;

    std::vector<Instruction> code;
    std::size_t slots = 0;   // two per group
    std::size_t splits = 0;
    bool ignore_case = false;

    // Whether the program matches all of input; slots (when given) receives each group's start
    // and end, nullopt for a group that did not participate.
    bool run(std::string_view input, std::vector<std::optional<std::size_t>>* slots) const;
};

// Builds a Program instruction by instruction.
class ProgramBuilder {
public:
    explicit ProgramBuilder(bool ignore_case) { program_.ignore_case = ignore_case; }
    std::uint32_t here() const { return std::uint32_t(program_.code.size()); }
    void bytes(std::string_view text);
    void op(Instruction::Op op, char byte = 0);
    std::uint32_t split();  // targets patched later with patch_split
    void patch_split(std::uint32_t at, std::uint32_t x, std::uint32_t y);
    void jump(std::uint32_t to);
    void save(std::size_t slot);
    Program finish(std::size_t groups);

private:
    Program program_;
};

}  // namespace quenmar::urlpattern
