/*
 * Builds and runs the matcher's programs. ProgramBuilder appends instructions, with split targets
 * patched once both branches exist, and finish closes the program with Match and sizes the capture
 * slots. Program::run is a depth-first backtracking loop over an explicit job stack: each Split
 * pushes its second branch and continues with the first, and each Save pushes a job that restores
 * the old capture when backtracking reaches it. A bitset over (split, position) pairs cuts every
 * branch already explored.
 */
#include "urlpattern/matcher.hpp"

namespace quenmar::urlpattern {

namespace {

// ASCII-only lower-casing: 'A' (65) becomes 'a' (97); bytes outside A–Z, UTF-8 bytes included, are
// unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

constexpr std::size_t kNone = std::size_t(-1);

}  // namespace

void ProgramBuilder::bytes(std::string_view text) {
    for (char c : text) op(Instruction::Op::Byte, c);
}

void ProgramBuilder::op(Instruction::Op op, char byte) {
    Instruction i;
    i.op = op;
    // Bytes are folded when the program is built, so run only folds the input byte before
    // comparing.
    i.byte = program_.ignore_case ? fold(byte) : byte;
    program_.code.push_back(i);
}

std::uint32_t ProgramBuilder::split() {
    Instruction i;
    i.op = Instruction::Op::Split;
    i.split_index = std::uint32_t(program_.splits++);
    program_.code.push_back(i);
    // Returns the Split's own index so patch_split can fill in x and y once both targets are
    // known.
    return here() - 1;
}

void ProgramBuilder::patch_split(std::uint32_t at, std::uint32_t x, std::uint32_t y) {
    program_.code[at].x = x;
    program_.code[at].y = y;
}

void ProgramBuilder::jump(std::uint32_t to) {
    Instruction i;
    i.op = Instruction::Op::Jump;
    i.x = to;
    program_.code.push_back(i);
}

void ProgramBuilder::save(std::size_t slot) {
    Instruction i;
    i.op = Instruction::Op::Save;
    i.x = std::uint32_t(slot);
    program_.code.push_back(i);
}

Program ProgramBuilder::finish(std::size_t groups) {
    op(Instruction::Op::Match);
    program_.slots = groups * 2;
    return std::move(program_);
}

bool Program::run(std::string_view input, std::vector<std::optional<std::size_t>>* out) const {
    const std::size_t n = input.size();
    // A (split, position) pair tried once has failed whenever it comes up again: what follows
    // depends on nothing else, and no loop of the program comes back to a split without
    // consuming input.
    std::vector<std::uint64_t> tried;
    if (splits) {
        // The bitset needs splits * (n + 1) bits; dividing instead of multiplying keeps the test
        // from overflowing. With 4 splits the input may be at most 2^24 - 1 bytes.
        if (n + 1 > kMaxStateBits / splits) return false;
        tried.assign((splits * (n + 1) + 63) / 64, 0);
    }
    std::vector<std::size_t> caps(slots, kNone);
    struct Job {
        std::uint32_t pc;
        bool restore;  // put caps[pc] back to pos
        std::size_t pos;
    };
    std::vector<Job> stack;
    stack.push_back(Job{0, false, 0});
    while (!stack.empty()) {
        Job job = stack.back();
        stack.pop_back();
        // A restore job undoes one Save; it sits above every branch pushed before that Save, so
        // captures are back to their earlier values before any older alternative resumes.
        if (job.restore) {
            caps[job.pc] = job.pos;
            continue;
        }
        std::uint32_t pc = job.pc;
        std::size_t pos = job.pos;
        for (bool alive = true; alive;) {
            const Instruction& ins = code[pc];
            switch (ins.op) {
                case Instruction::Op::Byte:
                    alive = pos < n && (ignore_case ? fold(input[pos]) : input[pos]) == ins.byte;
                    ++pc, ++pos;
                    break;
                case Instruction::Op::AnyButNewline:
                    alive = pos < n && input[pos] != '\n' && input[pos] != '\r';
                    ++pc, ++pos;
                    break;
                case Instruction::Op::AnyBut:
                    alive = pos < n && (ignore_case ? fold(input[pos]) : input[pos]) != ins.byte;
                    ++pc, ++pos;
                    break;
                case Instruction::Op::Any:
                    alive = pos < n;
                    ++pc, ++pos;
                    break;
                case Instruction::Op::Split: {
                    // Split 2 at position 5 with n = 10 is bit 2 * 11 + 5 = 27.
                    const std::size_t bit = ins.split_index * (n + 1) + pos;
                    if (tried[bit / 64] & (std::uint64_t(1) << (bit % 64))) {
                        alive = false;
                        break;
                    }
                    tried[bit / 64] |= std::uint64_t(1) << (bit % 64);
                    // The second branch waits on the stack while the first runs now, so the first
                    // alternative is preferred, as in a backtracking regular expression engine.
                    stack.push_back(Job{ins.y, false, pos});
                    pc = ins.x;
                    break;
                }
                case Instruction::Op::Jump:
                    pc = ins.x;
                    break;
                case Instruction::Op::Save:
                    stack.push_back(Job{ins.x, true, caps[ins.x]});
                    caps[ins.x] = pos;
                    ++pc;
                    break;
                case Instruction::Op::Match:
                    // Reaching Match before the end of the input only ends this thread.
                    if (pos == n) {
                        if (out) {
                            out->assign(slots, std::nullopt);
                            for (std::size_t i = 0; i < slots; ++i)
                                if (caps[i] != kNone) (*out)[i] = caps[i];
                        }
                        return true;
                    }
                    alive = false;
                    break;
            }
        }
    }
    return false;
}

}  // namespace quenmar::urlpattern
