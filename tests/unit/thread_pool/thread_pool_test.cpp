// The runtime's pool: short tasks run while long ones hold every core thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "thread_pool/thread_pool.hpp"

namespace {

using namespace std::chrono_literals;
using quenmar::thread_pool::ThreadPool;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Tasks that hold a thread each until released (at the latest when the fixture ends).
struct Held {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
    bool released = false;
    void post(ThreadPool& pool, int n) {
        for (int i = 0; i < n; ++i)
            pool.post([gate = gate, running = running] {
                ++*running;
                (void)gate.wait_for(30s);
                --*running;
            });
    }
    void free() {
        if (!released) release.set_value();
        released = true;
    }
    ~Held() { free(); }
};

TEST(ThreadPool, ShortTasksRunSideBySideWhileLongOnesHoldTheCore) {
    ThreadPool pool(2, 64, "q-test");
    Held long_tasks;  // an update cycle and a probe that hangs, say
    long_tasks.post(pool, 2);
    ASSERT_TRUE(eventually([&] { return *long_tasks.running == 2; }, 2s));
    // Three short tasks that can only end once all three run at the same time.
    Held short_tasks;
    short_tasks.post(pool, 3);
    EXPECT_TRUE(eventually([&] { return *short_tasks.running == 3; }, 2s))
        << *short_tasks.running << " of 3 short tasks ran while the long ones held the pool";
    EXPECT_EQ(pool.threads(), 5u);
}

TEST(ThreadPool, GrowsUpToItsLimitAndBackToItsCore) {
    ThreadPool pool(1, 3, "q-test", 50ms);
    Held busy;
    busy.post(pool, 3);
    ASSERT_TRUE(eventually([&] { return *busy.running == 3; }, 2s));
    // Beyond the limit a task waits for a thread to come free.
    auto ran = std::make_shared<std::promise<void>>();
    auto ran_future = ran->get_future();
    pool.post([ran] { ran->set_value(); });
    EXPECT_EQ(ran_future.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(pool.threads(), 3u);
    busy.free();
    EXPECT_EQ(ran_future.wait_for(2s), std::future_status::ready);
    // Idle threads above the core end.
    EXPECT_TRUE(eventually([&] { return pool.threads() == 1; }, 3s)) << pool.threads() << " threads left";
    // And the pool grows again when needed.
    Held again;
    again.post(pool, 2);
    EXPECT_TRUE(eventually([&] { return *again.running == 2; }, 2s));
}

TEST(ThreadPool, IdleCoreThreadsStay) {
    ThreadPool pool(2, 4, "q-test", 20ms);
    Held busy;
    busy.post(pool, 4);
    ASSERT_TRUE(eventually([&] { return *busy.running == 4; }, 2s));
    busy.free();
    ASSERT_TRUE(eventually([&] { return pool.threads() == 2; }, 3s)) << pool.threads() << " threads left";
    // Ten keep-alive periods later, with nothing to do, the core is still there.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pool.threads(), 2u);
    // And it takes two tasks at once without starting a thread.
    Held again;
    again.post(pool, 2);
    EXPECT_TRUE(eventually([&] { return *again.running == 2; }, 2s));
    EXPECT_EQ(pool.threads(), 2u);
}

// A task that throws (a command handler's bug, say) is dropped; the thread that ran it, and so the
// pool, keeps taking tasks, whatever was thrown.
TEST(ThreadPool, ATaskThatThrowsLeavesThePoolWorking) {
    ThreadPool pool(1, 1, "q-test");
    pool.post([] { throw std::runtime_error("görev bozuk"); });
    pool.post([] { throw 7; });
    auto ran = std::make_shared<std::promise<void>>();
    auto ran_future = ran->get_future();
    pool.post([ran] { ran->set_value(); });
    EXPECT_EQ(ran_future.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(pool.threads(), 1u);
}

}  // namespace
