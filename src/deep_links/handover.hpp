#pragma once
// What a second launch hands to the running instance over the session bus, and the names it is
// reached under. No bus code here: the glue is single_instance.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenmar::deep_links {

inline constexpr const char* kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr const char* kSingleInstanceMethod = "ExecuteCallback";
// ExecuteCallback(argv as, cwd s) -> ()
inline constexpr const char* kSingleInstanceIntrospection =
    "<node>"
    "<interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'>"
    "<arg name='argv' type='as' direction='in'/>"
    "<arg name='cwd' type='s' direction='in'/>"
    "</method>"
    "</interface>"
    "</node>";

// "<identifier>.SingleInstance"
std::string single_instance_bus_name(std::string_view identifier);
// The bus name with '.' -> '/', '-' -> '_', and a leading '/'.
std::string single_instance_object_path(std::string_view bus_name);

struct Handover {
    std::vector<std::string> argv;  // program path first
    std::string cwd;
    bool operator==(const Handover&) const = default;
};
// D-Bus strings must be UTF-8: arguments are passed with invalid sequences replaced, the working
// folder (nullopt when it cannot be read) only when it is valid UTF-8, else as "".
Handover make_handover(const std::vector<std::string>& args, const std::optional<std::string>& cwd);

// The answer of org.freedesktop.DBus.RequestName (asked with DO_NOT_QUEUE).
enum class NameClaim { Owner, Taken, Failed };
NameClaim name_claim_from_reply(std::uint32_t reply);
inline constexpr std::uint32_t kRequestNameDoNotQueue = 4;

}  // namespace quenmar::deep_links
