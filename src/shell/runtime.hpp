#pragma once
// The async runtime: a few worker threads for tasks, a blocking pool for long waits, and a way to
// post work to the GTK main thread. Tasks are plain callables; a task that needs an answer later
// carries its own resolver. Nothing here throws across a thread boundary.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace quenmar::shell {

class ThreadPool {
public:
    ThreadPool(unsigned threads, const char* name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    void post(std::function<void()> task);
private:
    void loop();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    const char* name_;
};

class Runtime {
public:
    static Runtime& get();  // one per process, created on first use
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
    // Runs fn on the GTK main thread (the default main context), later.
    static void post_main(std::function<void()> fn);
    // Runs fn on a worker and waits for its result on the calling thread. The main thread does not
    // handle GUI events meanwhile.
    template <class F>
    auto block_on(F fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        spawn([&task] { task(); });
        return result.get();
    }
private:
    Runtime();
    ThreadPool workers_;
    ThreadPool blocking_;
};

}  // namespace quenmar::shell
