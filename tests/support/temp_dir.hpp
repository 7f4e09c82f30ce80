#pragma once
// A fresh folder under /tmp for one test, removed with its content afterwards.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/install.hpp"

namespace quenmar::testing {

struct TempDir {
    std::string path;
    explicit TempDir(const char* base = "/tmp") {
        std::string pattern = std::string(base) + "/q-updater-test-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { quenmar::updater::remove_tree(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quenmar::testing
