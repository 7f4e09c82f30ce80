#include "thread_pool/thread_pool.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "common/diagnostics.hpp"
#include "common/error.hpp"

namespace quenmar::thread_pool {

struct ThreadPool::Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    unsigned threads = 0;
    unsigned idle = 0;
    unsigned core = 0, limit = 0;
    std::string name;
    std::chrono::milliseconds keep_alive{};
    bool stopping = false;
};

namespace {

void loop(const std::shared_ptr<ThreadPool::Shared>& s);

// With the mutex held.
bool start_thread(const std::shared_ptr<ThreadPool::Shared>& s) {
    try {
        std::thread([s] { loop(s); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    ++s->threads;
    ++s->idle;  // counted idle until it takes a task
    return true;
}

void loop(const std::shared_ptr<ThreadPool::Shared>& s) {
    pthread_setname_np(pthread_self(), s->name.c_str());
    std::unique_lock lock(s->mutex);
    for (;;) {
        const bool ready = s->cv.wait_for(lock, s->keep_alive, [&] { return s->stopping || !s->queue.empty(); });
        if (!ready && s->threads > s->core) break;  // idle too long, and more threads than the core
        if (!ready) continue;
        if (s->queue.empty()) break;                // stopping, nothing left
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        --s->idle;
        lock.unlock();
        run_caught(task, s->name.c_str());
        task = nullptr;  // what the task captured is released outside the lock
        lock.lock();
        ++s->idle;
    }
    --s->idle;
    --s->threads;
}

}  // namespace

void run_caught(const std::function<void()>& task, const char* where) noexcept {
    try {
        task();
    } catch (...) {
        // No allocation here: the failure may be the heap's.
        const char* what = exception_what(std::current_exception());
        std::fprintf(stderr, "runtime: %s görevi bir hata fırlattı%s%s\n", where, what ? ": " : "", what ? what : "");
        std::fflush(stderr);
    }
}

ThreadPool::ThreadPool(unsigned core, unsigned limit, const char* name, std::chrono::milliseconds keep_alive)
    : shared_(std::make_shared<Shared>()) {
    shared_->core = core;
    shared_->limit = limit < core ? core : limit;
    shared_->name = name;
    shared_->keep_alive = keep_alive;
    std::lock_guard lock(shared_->mutex);
    for (unsigned i = 0; i < core; ++i)
        if (!start_thread(shared_)) die("unable to start a thread of the pool " + shared_->name);
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->cv.notify_all();
}

void ThreadPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(task));
        // One more thread when the idle ones cannot take every queued task. When none can be
        // started, the task waits for a busy one.
        if (shared_->queue.size() > shared_->idle && shared_->threads < shared_->limit) (void)start_thread(shared_);
    }
    shared_->cv.notify_one();
}

unsigned ThreadPool::threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

}  // namespace quenmar::thread_pool
