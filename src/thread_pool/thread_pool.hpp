#pragma once
// A pool of plain threads that grows when every thread is busy: a task never waits behind long
// ones (an update download, a hanging probe) while the pool is below its limit. Threads above the
// core count end after they have been idle for a while.
#include <chrono>
#include <functional>
#include <memory>

namespace quenmar::thread_pool {

class ThreadPool {
public:
    ThreadPool(unsigned core, unsigned limit, const char* name,
               std::chrono::milliseconds keep_alive = std::chrono::seconds(30));
    // Does not wait: a task may sleep for hours. Idle threads end; busy ones end after their task.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    void post(std::function<void()> task);
    unsigned threads() const;  // running now, busy or idle

    struct Shared;  // the queue and the counts, also held by every thread

private:
    std::shared_ptr<Shared> shared_;
};

// Runs a posted task. A task that throws is logged on standard error with `where` and dropped:
// nothing unwinds into the pool's thread or the GLib main loop that called it.
void run_caught(const std::function<void()>& task, const char* where) noexcept;

}  // namespace quenmar::thread_pool
