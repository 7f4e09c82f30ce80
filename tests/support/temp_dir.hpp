#pragma once
// A fresh folder under /tmp for one test, removed with its content afterwards.
#include <cstdlib>
#include <string>

#include "support/files.hpp"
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

}  // namespace quenmar::testing
