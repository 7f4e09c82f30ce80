#pragma once
// A whole file read into a text (empty when it cannot be opened), and a text written as a file.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quenmar::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace quenmar::testing
