// Turns a file into a C++ byte array, optionally Brotli-compressed (quality 11, the page's own size).
// usage: quenmar_embedgen <input> <output.cpp> <symbol> [--brotli]
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <input> <output.cpp> <symbol> [--brotli]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1], output = argv[2], symbol = argv[3];
    const bool brotli = argc > 4 && std::string(argv[4]) == "--brotli";
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embedgen: cannot read %s\n", input.c_str());
        return 1;
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (brotli) {
        std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(data.size()) + 16);
        size_t packed_size = packed.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                   data.data(), &packed_size, packed.data())) {
            std::fprintf(stderr, "embedgen: brotli failed for %s\n", input.c_str());
            return 1;
        }
        packed.resize(packed_size);
        data.swap(packed);
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << "// Generated from " << input << "; do not edit.\n#include <cstddef>\n"
        << "namespace quenmar::embedded {\n"
        << "extern const unsigned char " << symbol << "[];\n"
        << "extern const std::size_t " << symbol << "_size;\n"
        << "alignas(16) const unsigned char " << symbol << "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 20 == 0) out << "\n";
        out << unsigned(data[i]) << ",";
    }
    // One trailing zero so text assets can be read as C strings; not counted in the size.
    out << "0};\nconst std::size_t " << symbol << "_size = " << data.size() << ";\n}\n";
    return out ? 0 : 1;
}
