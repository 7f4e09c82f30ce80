// One cycle of the update loop and its schedule, with recording stand-ins for every operation.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <deque>
#include <thread>

#include "updater/cycle.hpp"

namespace {

using namespace quenmar::updater;
using quenmar::Result;

// An offered update with a version and notes. Notes default to notlar, which
// MissingStateAndFailedWrite expects in the saved state.
AvailableUpdate offered(const std::string& version, std::optional<std::string> notes = "notlar") {
    AvailableUpdate u;
    u.version = version;
    u.notes = std::move(notes);
    return u;
}

// Scripted answers for each operation, plus a record of the calls. By default the updater builds,
// the check finds nothing, install and save succeed, and no state is stored.
struct World {
    Result<Updater> updater = Updater{};
    Result<std::optional<AvailableUpdate>> check = std::optional<AvailableUpdate>();
    Result<> install = {};
    std::optional<State> state;
    Result<> save_result = {};

    std::vector<std::string> events;  // what the cycle did, in order
    // Each logged line, kept apart from events.
    std::vector<std::string> lines;
    // Every State handed to save_state, in order.
    std::vector<State> saved;

    // Each operation first appends its name to events, then returns the scripted value. Tests can
    // therefore assert both the order and which steps never ran.
    CycleOps ops() {
        CycleOps o;
        o.build_updater = [this] { events.push_back("build"); return updater; };
        o.check_for_update = [this](const Updater&) { events.push_back("check"); return check; };
        o.fetch_and_install_update = [this](const AvailableUpdate& u) {
            events.push_back("install " + u.version);
            return install;
        };
        o.load_state = [this] { events.push_back("load"); return state; };
        o.save_state = [this](const State& s) {
            events.push_back("save");
            saved.push_back(s);
            return save_result;
        };
        o.log = [this](const std::string& line) { events.push_back("log"); lines.push_back(line); };
        o.notify = [this](const std::string& title, const std::string& body) {
            events.push_back("notify " + title + " / " + body);
        };
        o.set_badge = [this](bool on) { events.push_back(on ? "badge on" : "badge off"); };
        return o;
    }
};

using Events = std::vector<std::string>;

TEST(UpdateCycle, NoUpdateWritesNothing) {
    World w;
    run_update_cycle(w.ops());
    // With no update, the state is never loaded and nothing is logged, saved or shown.
    EXPECT_EQ(w.events, (Events{"build", "check"}));
}

TEST(UpdateCycle, FailuresAreOneLineEach) {
    World build;
    build.updater = quenmar::fail("Updater does not have any endpoints set.");
    run_update_cycle(build.ops());
    // A failed build stops the cycle at once, with one log line prefixed updater: .
    EXPECT_EQ(build.events, (Events{"build", "log"}));
    EXPECT_EQ(build.lines, (Events{"updater: Updater does not have any endpoints set."}));

    World check;
    check.check = quenmar::fail("error sending request for url (https://updates.quenmar.com/desktop/latest.json)");
    run_update_cycle(check.ops());
    EXPECT_EQ(check.lines,
              (Events{"updater: error sending request for url (https://updates.quenmar.com/desktop/latest.json)"}));

    World install;
    install.check = std::optional<AvailableUpdate>(offered("0.1.5"));
    install.install = quenmar::fail("The signature verification failed");
    run_update_cycle(install.ops());
    // State is loaded before the install. A failed install is logged, and nothing is saved,
    // notified or badged.
    EXPECT_EQ(install.events, (Events{"build", "check", "load", "install 0.1.5", "log"}));
    EXPECT_EQ(install.lines, (Events{"updater: The signature verification failed"}));
}

TEST(UpdateCycle, InstallsRecordsAndTellsTheUser) {
    World w;
    w.check = std::optional<AvailableUpdate>(offered("0.1.5", "Yenilikler burada"));
    w.state = State{"0.1.4", std::nullopt, std::nullopt};
    run_update_cycle(w.ops());
    // After a successful install the order is save, log, notify, badge, and the title names the
    // version.
    EXPECT_EQ(w.events, (Events{"build", "check", "load", "install 0.1.5", "save", "log",
                                "notify Quenmar 0.1.5 hazır / Yeniden başlatınca uygulanır.", "badge on"}));
    EXPECT_EQ(w.lines, (Events{"updater: 0.1.5 kuruldu, bir sonraki açılışta etkin"}));
    // The loaded current version is kept; the installed one becomes pending, along with its notes.
    EXPECT_EQ(w.saved, (std::vector<State>{{"0.1.4", "0.1.5", "Yenilikler burada"}}));
}

TEST(UpdateCycle, PendingVersionIsNotInstalledTwice) {
    World same;
    same.check = std::optional<AvailableUpdate>(offered("0.1.5"));
    same.state = State{"0.1.4", "0.1.5", "x"};
    run_update_cycle(same.ops());
    // An offer equal to the pending version stops after load, so there is no second install.
    EXPECT_EQ(same.events, (Events{"build", "check", "load"}));

    // A newer offer replaces the pending one, notes included (absent when it has none).
    World newer;
    newer.check = std::optional<AvailableUpdate>(offered("0.1.6", std::nullopt));
    newer.state = State{"0.1.4", "0.1.5", "eski"};
    run_update_cycle(newer.ops());
    // nullopt notes replace eski rather than keeping it.
    EXPECT_EQ(newer.saved, (std::vector<State>{{"0.1.4", "0.1.6", std::nullopt}}));
}

TEST(UpdateCycle, MissingStateAndFailedWrite) {
    World w;
    w.check = std::optional<AvailableUpdate>(offered("0.1.5"));
    w.save_result = quenmar::fail("Permission denied (os error 13)");
    run_update_cycle(w.ops());
    // With no stored state, current is saved as an empty string.
    EXPECT_EQ(w.saved, (std::vector<State>{{"", "0.1.5", "notlar"}}));
    // A failed save is logged first, yet the cycle still reports the install and turns the badge
    // on.
    EXPECT_EQ(w.lines, (Events{"updater: durum yazılamadı: Permission denied (os error 13)",
                               "updater: 0.1.5 kuruldu, bir sonraki açılışta etkin"}));
    EXPECT_EQ(w.events.back(), "badge on");
}

// A runtime whose tasks wait in two queues until the test runs them.
struct FakeRuntime {
    // Stands in for the spawning and sleeping parts of the runtime: workers holds cycles and
    // blocking holds waits. Nothing runs until run_one takes it, so the test decides when each
    // task runs.
    std::deque<std::function<void()>> workers, blocking;
    std::vector<std::string> timeline;
    LoopRuntime runtime() {
        return LoopRuntime{
            [this](std::function<void()> f) { workers.push_back(std::move(f)); },
            [this](std::function<void()> f) { blocking.push_back(std::move(f)); },
            [this](std::chrono::nanoseconds d) {
                // Records the wait in nanoseconds and returns at once.
                timeline.push_back("sleep " + std::to_string(d.count()));
            },
        };
    }
    // Runs the oldest task of a queue. The ASSERT here returns only from run_one, so the caller
    // carries on after a failure in it.
    static void run_one(std::deque<std::function<void()>>& q) {
        ASSERT_FALSE(q.empty());
        auto f = std::move(q.front());
        q.pop_front();
        f();
    }
};

TEST(UpdateLoopSchedule, CheckAtOnceThenSixHoursAfterEachCycle) {
    FakeRuntime rt;
    auto ops = std::make_shared<CycleOps>();
    World w;
    *ops = w.ops();
    // Every cycle fails at build, so each cycle leaves only cycle in the timeline; logging is
    // silenced.
    ops->build_updater = [&] {
        rt.timeline.push_back("cycle");
        return quenmar::Result<Updater>(quenmar::fail("x"));
    };
    ops->log = [](const std::string&) {};
    spawn_update_loop(ops, rt.runtime());
    EXPECT_TRUE(rt.timeline.empty());  // handed over, not run inline
    // Each turn, the cycle runs on a worker and queues exactly one wait on the blocking pool,
    // whose end queues the next cycle.
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_EQ(rt.workers.size(), 1u);
        ASSERT_TRUE(rt.blocking.empty());
        FakeRuntime::run_one(rt.workers);  // the cycle, on a worker
        ASSERT_TRUE(rt.workers.empty());   // no worker is held for the wait
        ASSERT_EQ(rt.blocking.size(), 1u);
        FakeRuntime::run_one(rt.blocking);  // the wait, on the blocking pool
    }
    // 21600000000000 ns is 21600 s, six hours. The first cycle comes before any wait.
    EXPECT_EQ(rt.timeline, (Events{"cycle", "sleep 21600000000000", "cycle", "sleep 21600000000000", "cycle",
                                   "sleep 21600000000000"}));
}

TEST(UpdateLoopSchedule, AnExceptionEndsTheCycleNotTheLoop) {
    // An allocation that fails anywhere in a cycle (an endless answer, say) is that cycle's line.
    FakeRuntime rt;
    auto ops = std::make_shared<CycleOps>();
    World w;
    *ops = w.ops();
    int cycles = 0;
    ops->check_for_update = [&](const Updater&) -> Result<std::optional<AvailableUpdate>> {
        // The first cycle throws; the second finds nothing.
        if (++cycles == 1) throw std::bad_alloc();
        return std::optional<AvailableUpdate>();
    };
    spawn_update_loop(ops, rt.runtime());
    FakeRuntime::run_one(rt.workers);
    // The exception's what() becomes the cycle's one log line, with the usual prefix.
    EXPECT_EQ(w.lines, (Events{"updater: std::bad_alloc"}));
    ASSERT_EQ(rt.blocking.size(), 1u);  // on to the wait
    FakeRuntime::run_one(rt.blocking);
    FakeRuntime::run_one(rt.workers);
    EXPECT_EQ(cycles, 2);
    // Only one sleep is recorded, because build_updater here comes from World and writes nothing
    // to the timeline. The cycle that threw still queued its wait.
    EXPECT_EQ(rt.timeline, (Events{"sleep 21600000000000"}));
    EXPECT_EQ(rt.blocking.size(), 1u);
}

// Empty handler; its only effect is to interrupt the sleep.
void on_signal(int) {}

TEST(UpdateLoopSchedule, WaitIsNotShortenedBySignals) {
    struct sigaction action{};
    action.sa_handler = on_signal;  // no SA_RESTART: the sleep is interrupted
    struct sigaction old{};
    sigaction(SIGUSR1, &action, &old);
    // The signals go to this thread, the one that will sleep.
    const pthread_t sleeper = pthread_self();
    // Five signals 30 ms apart, all landing within the 300 ms wait.
    std::thread poker([sleeper] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Must keep sleeping after each interruption until the full duration has passed.
    update_wait_task(std::chrono::milliseconds(300));
    const auto slept = std::chrono::steady_clock::now() - start;
    poker.join();
    // Restores the previous SIGUSR1 handling for later tests.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(300));
    // A loose upper bound; it only has to show the wait did not run on without end.
    EXPECT_LT(slept, std::chrono::milliseconds(1500));
}

}  // namespace
