// Turns the permission manifests and grant groups (JSON) into the C++ tables of tables.hpp, with
// the grant groups already expanded. Refuses data that breaks the manifests' rules, so a mistake
// fails the build instead of widening or narrowing a grant. With --expand it writes the same data,
// expanded, as the text of config/permissions/expanded.txt instead.
// usage: quenmar_permgen [--expand] <output> <grant-groups.json> <manifest.json>...
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "permissions/permissions.hpp"

using nlohmann::json;
using namespace quenmar::permissions;

namespace {

struct Failure {
    std::string message;
};

[[noreturn]] void bad(const std::string& where, const std::string& what) { throw Failure{where + ": " + what}; }

json read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) bad(path, "cannot read");
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        bad(path, e.what());
    }
}

void only_keys(const std::string& where, const json& object, std::initializer_list<const char*> allowed) {
    if (!object.is_object()) bad(where, "expected an object");
    for (const auto& [k, v] : object.items()) {
        bool known = false;
        for (const char* a : allowed) known = known || k == a;
        if (!known) bad(where, "unknown key \"" + k + "\"");
    }
}

std::string text(const std::string& where, const json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_string()) bad(where, std::string("\"") + key + "\" must be a string");
    return object[key].get<std::string>();
}

std::vector<std::string> texts(const std::string& where, const json& object, const char* key, bool required = true) {
    if (!object.contains(key)) {
        if (required) bad(where, std::string("missing \"") + key + "\"");
        return {};
    }
    std::vector<std::string> out;
    if (!object[key].is_array()) bad(where, std::string("\"") + key + "\" must be a list");
    for (const auto& v : object[key]) {
        if (!v.is_string()) bad(where, std::string("\"") + key + "\" must hold strings");
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::optional<std::vector<std::string>> scope(const std::string& where, const json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    if (!object[key].is_array()) bad(where, std::string("\"") + key + "\" must be a list");
    std::vector<std::string> out;
    for (const auto& v : object[key]) out.push_back(v.dump());
    return out;
}

std::pair<std::string, PermissionManifest> read_manifest(const std::string& path) {
    const json doc = read_json(path);
    only_keys(path, doc, {"key", "default_group", "entries"});
    const std::string key = text(path, doc, "key");
    PermissionManifest manifest;
    if (doc.contains("default_group")) {
        const json& g = doc["default_group"];
        only_keys(path + " default_group", g, {"identifier", "description", "members"});
        PermissionGroup group{text(path, g, "identifier"), text(path, g, "description"), texts(path, g, "members")};
        if (group.identifier != kDefaultGroupIdentifier) bad(path, "the group must be called \"default\"");
        manifest.default_group = std::move(group);
    }
    if (!doc.contains("entries") || !doc["entries"].is_array()) bad(path, "\"entries\" must be a list");
    std::string previous;
    for (const auto& e : doc["entries"]) {
        only_keys(path + " entry", e, {"identifier", "allowed_commands", "denied_commands", "scope_allow", "scope_deny"});
        PermissionEntry entry{text(path, e, "identifier"), texts(path, e, "allowed_commands"),
                              texts(path, e, "denied_commands"), scope(path, e, "scope_allow"),
                              scope(path, e, "scope_deny")};
        // Stored in byte order, without duplicates, as the map holds them.
        if (!previous.empty() && !(previous < entry.identifier))
            bad(path, "entry " + entry.identifier + " is out of byte order or repeated");
        previous = entry.identifier;
        manifest.entries.emplace(entry.identifier, std::move(entry));
    }
    return {key, std::move(manifest)};
}

std::vector<GrantGroup> read_groups(const std::string& path) {
    const json doc = read_json(path);
    only_keys(path, doc, {"groups"});
    if (!doc.contains("groups") || !doc["groups"].is_array()) bad(path, "\"groups\" must be a list");
    std::vector<GrantGroup> out;
    std::set<std::string> names;
    for (const auto& g : doc["groups"]) {
        only_keys(path + " group", g, {"identifier", "origin", "windows", "webviews", "permissions"});
        GrantGroup group;
        group.identifier = text(path, g, "identifier");
        if (!names.insert(group.identifier).second) bad(path, "group " + group.identifier + " is repeated");
        const std::string where = path + " group " + group.identifier;
        if (!g.contains("origin")) bad(where, "missing \"origin\"");
        const json& origin = g["origin"];
        only_keys(where + " origin", origin, {"local", "remote"});
        if (origin.contains("local") == origin.contains("remote")) bad(where, "origin is either local or remote");
        if (origin.contains("local")) {
            if (origin["local"] != true) bad(where, "\"local\" must be true");
            group.local = true;
        } else {
            only_keys(where + " remote", origin["remote"], {"urls"});
            group.remote_patterns = texts(where, origin["remote"], "urls");
            if (group.remote_patterns.empty()) bad(where, "a remote origin needs at least one URL pattern");
        }
        group.windows = texts(where, g, "windows");
        group.webviews = texts(where, g, "webviews");
        group.permissions = texts(where, g, "permissions");
        out.push_back(std::move(group));
    }
    return out;
}

std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

class Emitter {
public:
    // Emits a named array of texts and returns the expression for its span.
    std::string texts(const std::vector<std::string>& list) {
        if (list.empty()) return "Texts{}";
        const std::string name = "t" + std::to_string(counter_++);
        body_ << "constexpr std::string_view " << name << "[] = {";
        for (std::size_t i = 0; i < list.size(); ++i) body_ << (i ? ", " : "") << literal(list[i]);
        body_ << "};\n";
        return "Texts{" + name + "}";
    }
    std::ostringstream& body() { return body_; }

private:
    std::ostringstream body_;
    int counter_ = 0;
};

void emit_grants(std::ostringstream& out, const char* name, const std::map<std::string, std::vector<GrantSource>>& table) {
    std::size_t count = 0;
    for (const auto& [command, grants] : table) count += grants.size();
    if (count == 0) {
        out << "std::span<const Grant> " << name << "_rows() { return {}; }\n";
        return;
    }
    out << "constexpr Grant " << name << "_array[] = {\n";
    for (const auto& [command, grants] : table)
        for (const auto& g : grants) out << "    {" << literal(command) << ", " << g.group << ", " << g.origin << "},\n";
    out << "};\n";
    out << "std::span<const Grant> " << name << "_rows() { return " << name << "_array; }\n";
}

}  // namespace

int main(int argc, char** argv) {
    const bool expand = argc > 1 && std::string_view(argv[1]) == "--expand";
    if (expand) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: quenmar_permgen [--expand] <output> <grant-groups.json> <manifest.json>...\n");
        return 2;
    }
    try {
        ManifestMap manifests;
        for (int i = 3; i < argc; ++i) {
            auto [key, manifest] = read_manifest(argv[i]);
            if (!manifests.emplace(key, std::move(manifest)).second) bad(argv[i], "manifest " + key + " is repeated");
        }
        // Every default group must resolve, granted or not.
        for (const auto& [key, manifest] : manifests) {
            if (!manifest.default_group) continue;
            if (auto r = resolve_permission(manifests, key + ":default"); !r) bad(key, r.error().message);
        }
        const std::vector<GrantGroup> groups = read_groups(argv[2]);
        auto expanded = expand_grant_groups(manifests, groups);
        if (!expanded) bad(argv[2], expanded.error().message);
        if (expand) {
            std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
            out << expanded_table_text(manifests, groups, *expanded);
            out.close();
            if (!out) bad(argv[1], "cannot write");
            return 0;
        }

        Emitter e;
        auto& b = e.body();
        int m = 0;
        std::vector<std::string> manifest_rows;
        for (const auto& [key, manifest] : manifests) {
            std::vector<std::string> entry_rows;
            for (const auto& [id, entry] : manifest.entries) {
                const auto allowed = e.texts(entry.allowed_commands);
                const auto denied = e.texts(entry.denied_commands);
                const auto sa = e.texts(entry.scope_allow.value_or(std::vector<std::string>{}));
                const auto sd = e.texts(entry.scope_deny.value_or(std::vector<std::string>{}));
                entry_rows.push_back("{" + literal(id) + ", " + allowed + ", " + denied + ", " +
                                     (entry.scope_allow ? "true" : "false") + ", " +
                                     (entry.scope_deny ? "true" : "false") + ", " + sa + ", " + sd + "}");
            }
            std::string entries = "std::span<const Entry>{}";
            if (!entry_rows.empty()) {
                const std::string name = "entries" + std::to_string(m);
                b << "constexpr Entry " << name << "[] = {\n";
                for (const auto& row : entry_rows) b << "    " << row << ",\n";
                b << "};\n";
                entries = "std::span<const Entry>{" + name + "}";
            }
            const auto& g = manifest.default_group;
            const auto members = e.texts(g ? g->members : std::vector<std::string>{});
            manifest_rows.push_back("{" + literal(key) + ", " + (g ? "true" : "false") + ", " +
                                    literal(g ? g->identifier : "") + ", " + literal(g ? g->description : "") + ", " +
                                    members + ", " + entries + "}");
            ++m;
        }
        b << "constexpr Manifest manifest_array[] = {\n";
        for (const auto& row : manifest_rows) b << "    " << row << ",\n";
        b << "};\n";
        std::vector<std::string> group_rows;
        for (const auto& g : groups) {
            const auto remote = e.texts(g.remote_patterns), windows = e.texts(g.windows);
            const auto webviews = e.texts(g.webviews), permissions = e.texts(g.permissions);
            group_rows.push_back("{" + literal(g.identifier) + ", " + (g.local ? "true" : "false") + ", " + remote +
                                 ", " + windows + ", " + webviews + ", " + permissions + "}");
        }
        b << "constexpr Group group_array[] = {\n";
        for (const auto& row : group_rows) b << "    " << row << ",\n";
        b << "};\n";
        emit_grants(b, "allowed", expanded->allowed);
        emit_grants(b, "denied", expanded->denied);

        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << "// Generated by quenmar_permgen from config/permissions; do not edit.\n"
            << "#include \"access/tables.hpp\"\n\n"
            << "namespace quenmar::access::tables {\nnamespace {\n"
            << b.str() << "}  // namespace\n\n"
            << "std::span<const Manifest> manifests() { return manifest_array; }\n"
            << "std::span<const Group> groups() { return group_array; }\n"
            << "std::span<const Grant> allowed() { return allowed_rows(); }\n"
            << "std::span<const Grant> denied() { return denied_rows(); }\n"
            << "}  // namespace quenmar::access::tables\n";
        out.close();
        if (!out) bad(argv[1], "cannot write");
    } catch (const Failure& f) {
        std::fprintf(stderr, "permgen: %s\n", f.message.c_str());
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
