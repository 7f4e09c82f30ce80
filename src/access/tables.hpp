#pragma once
// Layout of the permission tables that the build generates from config/permissions.
#include <cstddef>
#include <span>
#include <string_view>

namespace quenmar::access::tables {

using Texts = std::span<const std::string_view>;

struct Entry {
    std::string_view identifier;
    Texts allowed, denied;
    bool has_scope_allow, has_scope_deny;
    Texts scope_allow, scope_deny;  // compact JSON texts
};

struct Manifest {
    std::string_view key;
    bool has_default_group;
    std::string_view group_identifier, group_description;
    Texts members;
    std::span<const Entry> entries;
};

struct Group {
    std::string_view identifier;
    bool local;
    Texts remote_patterns, windows, webviews, permissions;
};

// One expanded grant: the called name, its group and (for a remote group) its pattern.
struct Grant {
    std::string_view command;
    std::size_t group, origin;
};

std::span<const Manifest> manifests();
std::span<const Group> groups();
std::span<const Grant> allowed();
std::span<const Grant> denied();

}  // namespace quenmar::access::tables
