// The updater's check of a package file and nothing else, so that its whole process can be timed
// against minisign -V: quenmar-bench-check PACKAGE MINISIG PUB
// It links only what the check uses (the driver times the process and reads its peak memory).
// Prints {"ok": bool}; exit status 0 when the package is accepted.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "base64/base64.hpp"
#include "updater/minisign.hpp"

namespace {

// The manifest carries the signature and the key as Base64 of their files' whole text.
std::string file_base64(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return quenmar::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quenmar-bench-check PACKAGE MINISIG PUB\n");
        return 2;
    }
    int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 4;
    const bool ok = quenmar::updater::verify_package_file(fd, file_base64(argv[2]), file_base64(argv[3])).has_value();
    ::close(fd);
    std::printf("{\"ok\": %s}\n", ok ? "true" : "false");
    return ok ? 0 : 1;
}
