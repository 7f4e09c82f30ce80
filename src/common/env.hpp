#pragma once
// The process environment as the decisions read it: injectable, so tests give their own.
#include <functional>
#include <optional>
#include <string>

namespace quenmar::env {

// The value of a variable, nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads this process's environment.
EnvLookup process_env();
// getenv as an optional.
std::optional<std::string> get(const char* name);

// Home folder of the current user's account record (looked up by user id), if any.
std::optional<std::string> account_home();

}  // namespace quenmar::env
