#include "shell/runtime.hpp"

#include <glib.h>
#include <pthread.h>

namespace quenmar::shell {

ThreadPool::ThreadPool(unsigned threads, const char* name) : name_(name) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.detach();  // the process is ending; never wait for a six-hour sleep
}

void ThreadPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void ThreadPool::loop() {
    pthread_setname_np(pthread_self(), name_);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_ && queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

// Blocking pool threads sleep for hours or wait on dialogs, so it gets more threads than the workers.
Runtime::Runtime() : workers_(2, "q-worker"), blocking_(4, "q-blocking") {}

Runtime& Runtime::get() {
    static auto* runtime = new Runtime();  // never destroyed: workers may still run at exit
    return *runtime;
}

void Runtime::post_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    // An idle source, not g_main_context_invoke: that one runs at once when called on the main thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quenmar::shell
