// The start-up probe alone, with the trust anchors of a PEM file:
//   quenmar-bench-probe ANCHORS URL COUNT
// Runs the shell's probe COUNT times in a row (a new client each time, as at start) and prints
// {"ok": bool, "seconds": [s, ...]}: ok when every probe found the portal reachable.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/env.hpp"
#include "net/probe.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quenmar-bench-probe ANCHORS URL COUNT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string anchors(std::istreambuf_iterator<char>(in), {});
    if (anchors.empty()) return 2;
    quenmar::net::ProbeSettings settings{anchors, quenmar::env::process_env(), std::chrono::milliseconds(5000)};
    const int count = std::atoi(argv[3]);
    bool ok = true;
    std::string times;
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        ok = quenmar::net::portal_reachable(argv[2], settings) && ok;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        char cell[32];
        std::snprintf(cell, sizeof cell, "%s%.6f", i ? ", " : "", s);
        times += cell;
    }
    std::printf("{\"ok\": %s, \"seconds\": [%s]}\n", ok ? "true" : "false", times.c_str());
    return ok ? 0 : 1;
}
