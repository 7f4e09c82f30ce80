/*
 * Runs one update cycle over injected CycleOps and reschedules it after every turn. A turn runs
 * the cycle on a worker, then sleeps on the blocking pool and hands the next turn back to a
 * worker, so the interval counts from the end of each cycle. The same shared ops object is moved
 * from turn to turn, and an exception thrown in a cycle is logged instead of ending the loop.
 */
#include "updater/cycle.hpp"
#include "common/diagnostics.hpp"

#include <time.h>

#include <cerrno>
#include <exception>

namespace quenmar::updater {

void run_update_cycle(const CycleOps& ops) {
    auto report = [&](const Error& e) { ops.log("updater: " + e.message); };

    std::optional<AvailableUpdate> offered;
    {
        auto updater = ops.build_updater();
        // Returns the void result of report, so a failure ends the cycle after one log line.
        if (!updater) return report(updater.error());
        auto checked = ops.check_for_update(*updater);
        if (!checked) return report(checked.error());
        if (!*checked) return;
        offered = std::move(*checked);
    }  // the updater is released before the state is read
    const AvailableUpdate& u = *offered;

    // An unreadable or missing state counts as an empty State, so the pending check below cannot
    // match.
    State loaded = ops.load_state().value_or(State{});
    // Installed by an earlier cycle and not started yet: nothing to do until the next start.
    if (loaded.pending_version && *loaded.pending_version == u.version) return;

    // On failure nothing is saved or announced, so the next cycle tries the same version again.
    if (auto installed = ops.fetch_and_install_update(u); !installed) return report(installed.error());

    // last_seen_version is kept, so the next start still sees a new version and shows the notes
    // recorded here.
    State next{loaded.last_seen_version, u.version, u.notes};
    // A failed save is logged, but the cycle still notifies the user and sets the badge.
    if (auto saved = ops.save_state(next); !saved) ops.log("updater: durum yazılamadı: " + saved.error().message);
    ops.log("updater: " + u.version + " kuruldu, bir sonraki açılışta etkin");
    ops.notify("Quenmar " + u.version + " hazır", "Yeniden başlatınca uygulanır.");
    ops.set_badge(true);
}

void spawn_update_loop(std::shared_ptr<const CycleOps> ops, LoopRuntime runtime) {
    auto spawn = runtime.spawn;
    spawn([ops = std::move(ops), runtime = std::move(runtime)] { poll_update_loop(ops, runtime); });
}

void poll_update_loop(std::shared_ptr<const CycleOps> ops, LoopRuntime runtime) {
    // An allocation that fails somewhere in the cycle ends that cycle, not the loop.
    try {
        run_update_cycle(*ops);
    } catch (...) {
        // Logging may itself throw; that is swallowed so the loop is still rescheduled.
        try {
            ops->log("updater: " + exception_text(std::current_exception()));
        } catch (...) {
        }
    }
    // The sleep runs on the blocking pool, so no worker is held for the whole interval.
    const std::chrono::nanoseconds wait = UPDATE_CHECK_INTERVAL;
    auto blocking = runtime.spawn_blocking;
    blocking([ops = std::move(ops), runtime = std::move(runtime), wait]() mutable {
        runtime.sleep(wait);
        auto spawn = runtime.spawn;
        spawn([ops = std::move(ops), runtime = std::move(runtime)] { poll_update_loop(ops, runtime); });
    });
}

void update_wait_task(std::chrono::nanoseconds duration) {
    timespec left{};
    // Splits the duration into whole seconds and the remainder; for example, 21600 s gives tv_sec
    // 21600 and tv_nsec 0.
    left.tv_sec = time_t(duration.count() / 1000000000);
    left.tv_nsec = long(duration.count() % 1000000000);
    // clock_nanosleep returns the error number rather than setting errno. With a relative sleep it
    // writes the unslept time into left, so each retry after EINTR waits only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

}  // namespace quenmar::updater
