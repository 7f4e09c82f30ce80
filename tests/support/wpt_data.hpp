#pragma once
// Loading the web-platform-tests data files for parameterised tests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wpt {

// Parses a data file from the vendored folder (tests/data/wpt); nullopt when it cannot be read. The files hold lone UTF-16 surrogates in escapes, which no UTF-8 text can
// carry; they become U+FFFD, as the web's USVString conversion does before a URL API sees them.
std::optional<nlohmann::json> load(const std::string& file);

// One case of a parameterised test. When the file is missing there is a single case with a null
// entry, which the test fails.
struct Case {
    nlohmann::json entry;
    std::string name;
    size_t index = 0;
};
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.entry.dump(); }

// The entries of a file that are objects (strings are comments), named by index and by the text
// that describe_entry returns for the entry (sanitised for test names).
std::vector<Case> cases(const std::string& file, const std::function<std::string(const nlohmann::json&)>& describe);

// Value of key as a string, "" when absent or not a string.
std::string str(const nlohmann::json& entry, const char* key);

struct CaseName {
    std::string operator()(const testing::TestParamInfo<Case>& info) const { return info.param.name; }
};

#define WPT_REQUIRE_DATA(c)                                                                         \
    if ((c).entry.is_null())                                                                        \
    FAIL() << "web-platform-tests data missing or unreadable in " QUENMAR_WPT_DIR " (" << (c).name << ")"

}  // namespace wpt
