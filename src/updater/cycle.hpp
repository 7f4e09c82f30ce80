#pragma once
// The update loop: one cycle (check, skip what is already installed, fetch, verify, install,
// record, tell the user) and the schedule that runs a cycle at once and then six hours after each
// cycle has ended. The operations are passed in, so both run without a window shell.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "updater/manifest.hpp"
#include "updater/settings.hpp"
#include "updater/state.hpp"

namespace quenmar::updater {

inline constexpr std::chrono::nanoseconds UPDATE_CHECK_INTERVAL = std::chrono::seconds(21600);

struct CycleOps {
    std::function<Result<Updater>()> build_updater;
    std::function<Result<std::optional<AvailableUpdate>>(const Updater&)> check_for_update;
    std::function<Result<>(const AvailableUpdate&)> fetch_and_install_update;
    std::function<std::optional<State>()> load_state;
    std::function<Result<>(const State&)> save_state;
    std::function<void(const std::string& line)> log;  // one diagnostic line
    std::function<void(const std::string& title, const std::string& body)> notify;  // not waited for
    std::function<void(bool available)> set_badge;
};

// One cycle; every failure ends up as one "updater: ..." line and nothing else.
void run_update_cycle(const CycleOps& ops);

struct LoopRuntime {
    std::function<void(std::function<void()>)> spawn;           // a worker thread
    std::function<void(std::function<void()>)> spawn_blocking;  // the blocking pool
    std::function<void(std::chrono::nanoseconds)> sleep;
};

// Hands the loop to the runtime: the first cycle starts as soon as a worker takes it.
void spawn_update_loop(std::shared_ptr<const CycleOps> ops, LoopRuntime runtime);
// One turn of the loop: a cycle, then the wait on the blocking pool, which hands the next turn
// back to the workers when it has ended.
void poll_update_loop(std::shared_ptr<const CycleOps> ops, LoopRuntime runtime);
// One relative sleep on the monotonic clock (suspended time does not count); a signal does not
// shorten it.
void update_wait_task(std::chrono::nanoseconds duration);

}  // namespace quenmar::updater
