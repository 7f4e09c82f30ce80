#pragma once
// Values a state file's reader must pass over under a key it does not know, whatever they hold:
// numbers beyond a double, and nesting as deep as the files' size bound lets a text go.
#include <string>
#include <vector>

namespace quenmar::testing {

struct UnknownValue {
    const char* why;
    std::string json;
};

inline std::vector<UnknownValue> unknown_values() {
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    objects += "null" + std::string(100'000, '}');
    return {
        {"a number beyond a double", "1e400"},
        {"a negative one", "-1e400"},
        {"an integer of 400 digits", "1" + std::string(400, '0')},
        {"a fraction below a double's least", "1e-400"},
        {"arrays nested 400000 deep", std::string(400'000, '[') + std::string(400'000, ']')},
        {"objects nested 100000 deep", objects},
        {"everything JSON has", R"({"s":"\u00e7\ud83d\ude00","n":[-0,1.5e3,true,false,null],"o":{}})"},
    };
}

// Skipped values that are not JSON: the whole file is then no record.
inline std::vector<UnknownValue> broken_unknown_values() {
    return {
        {"an array left open deep inside", std::string(1000, '[') + std::string(999, ']')},
        {"a trailing comma deep inside", "[[[1,]]]"},
        {"a lone surrogate", R"("\ud800")"},
        {"a leading zero", "[01]"},
    };
}

}  // namespace quenmar::testing
