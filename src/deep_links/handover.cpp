#include "deep_links/handover.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace quenmar::deep_links {

std::string single_instance_bus_name(std::string_view identifier) { return std::string(identifier) + ".SingleInstance"; }

std::string single_instance_object_path(std::string_view bus_name) {
    std::string path(bus_name);
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

Handover make_handover(const std::vector<std::string>& args, const std::optional<std::string>& cwd) {
    Handover out;
    out.argv.reserve(args.size());
    for (const auto& arg : args) out.argv.push_back(utf8::repair(arg));
    // A string that survives lossy decoding unchanged was valid UTF-8.
    if (cwd && utf8::is_valid(*cwd)) out.cwd = *cwd;
    return out;
}

NameClaim name_claim_from_reply(std::uint32_t reply) {
    switch (reply) {
        case 1:  // primary owner
        case 4:  // already the owner
            return NameClaim::Owner;
        case 3:  // exists; we asked not to queue
            return NameClaim::Taken;
        default:
            return NameClaim::Failed;
    }
}

}  // namespace quenmar::deep_links
