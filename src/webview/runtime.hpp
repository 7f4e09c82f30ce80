#pragma once
// The async runtime: worker threads for tasks, a blocking pool for long waits, and a way to post
// work to the GTK main thread. Both pools grow while their threads are busy, so a long task (the
// update cycle, a hanging probe) never holds back a short one. Tasks are plain callables; a task
// that needs an answer later carries its own resolver. Nothing here throws across a thread boundary.
#include <functional>

#include "thread_pool/thread_pool.hpp"

namespace quenmar::webview {

class Runtime {
public:
    static Runtime& get();  // one per process, created on first use
    void spawn(std::function<void()> task) { workers_.post(std::move(task)); }
    void spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }
    // Runs fn on the GTK main thread (the default main context), later.
    static void post_main(std::function<void()> fn);
private:
    Runtime();
    thread_pool::ThreadPool workers_;
    thread_pool::ThreadPool blocking_;
};

}  // namespace quenmar::webview
