#pragma once
// The start-up probe: the calling thread (the main thread, before any window exists) waits for
// the answer while the probe runs on the async runtime. Never call it from a runtime thread.
#include <string>

#include "net/probe.hpp"
#include "shell/runtime.hpp"

namespace quenmar::lib {

inline bool block_on_portal_probe(const std::string& address) {
    return shell::Runtime::get().block_on([address] { return net::portal_reachable(address); });
}

}  // namespace quenmar::lib
