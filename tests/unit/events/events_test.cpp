/*
 * Checks Events, which keeps listeners by event name: listen returns an id, unlisten removes by
 * that id, and emit passes a string payload to every listener of that name in the order they were
 * added. An emit runs its listeners at once on the emitting thread. When another thread is already
 * dispatching, the emit only queues its payload, and the dispatching thread runs it after its
 * current listener returns, so no two listener calls overlap. Listeners may call emit, listen and
 * unlisten while they run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/events.hpp"

namespace {

using quenmar::events::Events;

// ran_on records the thread that ran listener a, so the test can show it was the emitting thread
// and not this one.
TEST(ShellEvents, ListenersOfTheEventRunInsideEmitOnTheEmittingThread) {
    Events events;
    std::vector<std::string> seen;
    std::thread::id ran_on;
    events.listen("deep-link://new-url", [&](const std::string& p) {
        seen.push_back("a " + p);
        ran_on = std::this_thread::get_id();
    });
    events.listen("other", [&](const std::string& p) { seen.push_back("other " + p); });
    const auto id = events.listen("deep-link://new-url", [&](const std::string& p) { seen.push_back("b " + p); });

    // The thread is joined before seen is read, so no lock is needed here.
    std::thread([&] { events.emit("deep-link://new-url", "[1]"); }).join();
    EXPECT_EQ(seen, (std::vector<std::string>{"a [1]", "b [1]"}));
    EXPECT_NE(ran_on, std::this_thread::get_id());

    // Only listener b goes away; listener a, added under the same name, keeps running.
    events.unlisten(id);
    events.emit("deep-link://new-url", "[2]");
    EXPECT_EQ(seen.back(), "a [2]");
    EXPECT_EQ(seen.size(), 3u);
    // Emitting a name that has no listeners does nothing.
    events.emit("nobody", "x");
    EXPECT_EQ(seen.size(), 3u);
}

TEST(ShellEvents, ListenerMayEmitListenAndUnlisten) {
    Events events;
    std::vector<std::string> seen;
    Events::ListenerId self = 0;
    // self is captured by reference and holds the id by the time the first emit runs the listener,
    // so the listener can remove itself.
    self = events.listen("first", [&](const std::string&) {
        seen.push_back("first");
        events.unlisten(self);
        events.listen("second", [&](const std::string& p) { seen.push_back("second " + p); });
        events.emit("second", "nested");  // runs before this listener returns
        seen.push_back("first done");
    });
    events.emit("first", "");
    events.emit("first", "");  // unlistened
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second nested", "first done"}));
}

TEST(ShellEvents, EmitWhileAnotherThreadDispatchesIsQueuedForThatThread) {
    Events events;
    std::mutex m;
    std::vector<std::pair<std::string, std::thread::id>> seen;
    // running counts listener calls in progress, and most keeps the highest count seen; a most of
    // 1 shows that no two calls overlapped.
    std::atomic<int> running{0}, most{0};
    // entered tells the test that the slow listener has started, and release holds it there.
    std::promise<void> entered, release;
    // The listener waits on a shared future, because get_future may be called only once on a
    // promise.
    auto released = release.get_future().share();
    events.listen("e", [&](const std::string& p) {
        const int now = ++running;
        if (now > most) most = now;
        {
            std::lock_guard lock(m);
            seen.emplace_back(p, std::this_thread::get_id());
        }
        if (p == "slow") {
            entered.set_value();
            released.wait();
        }
        --running;
    });
    std::thread slow([&] { events.emit("e", "slow"); });
    const auto dispatcher = slow.get_id();
    // Waiting here ensures the next emit happens while the other thread is still dispatching.
    entered.get_future().wait();
    // The slow listener still runs on the other thread: this emit only queues and returns.
    events.emit("e", "queued");
    {
        std::lock_guard lock(m);
        // The queued payload has not run yet, so emit returned without waiting for it.
        ASSERT_EQ(seen.size(), 1u);
    }
    release.set_value();
    slow.join();
    ASSERT_EQ(seen.size(), 2u);
    // The queued payload ran on the slow thread after its listener returned, not on the thread
    // that emitted it.
    EXPECT_EQ(seen[1], std::make_pair(std::string("queued"), dispatcher));
    EXPECT_EQ(most.load(), 1);

    // With the queue drained, an emit runs at once again, on the emitting thread.
    events.emit("e", "after");
    ASSERT_EQ(seen.size(), 3u);
    // Once the queue is empty, emit again runs its listeners on the caller's thread.
    EXPECT_EQ(seen[2], std::make_pair(std::string("after"), std::this_thread::get_id()));
}

}  // namespace
