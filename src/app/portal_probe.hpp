#pragma once
// The start-up probe: the calling thread (the main thread, before any window exists) waits for
// the answer while the probe runs on the async runtime. Never call it from a runtime thread.
#include <future>
#include <memory>
#include <string>

#include "net/probe.hpp"
#include "webview/runtime.hpp"

namespace quenmar::app {

// `meanwhile` runs on the calling thread while the probe is under way.
template <class F>
bool block_on_portal_probe(const std::string& address, F&& meanwhile) {
    auto probe = std::make_shared<std::packaged_task<bool()>>([address] { return net::portal_reachable(address); });
    auto reachable = probe->get_future();
    webview::Runtime::get().spawn([probe] { (*probe)(); });
    meanwhile();
    return reachable.get();
}

}  // namespace quenmar::app
