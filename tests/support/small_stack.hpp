#pragma once
// Runs a piece of work on a thread with a small stack, so that code which recurses once per level
// of a page's nesting overflows it (and ends the test binary) while code that keeps a stack of its
// own on the heap does not.
#include <pthread.h>

#include <cstddef>
#include <stdexcept>
#include <type_traits>

namespace quenmar::testing {

inline constexpr std::size_t kSmallStack = 1 << 20;

template <class Work>
void on_small_stack(Work&& work, std::size_t bytes = kSmallStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        (*static_cast<std::remove_reference_t<Work>*>(p))();
        return nullptr;
    };
    const int started = pthread_create(&thread, &attr, body, const_cast<void*>(static_cast<const void*>(&work)));
    pthread_attr_destroy(&attr);
    if (started != 0) throw std::runtime_error("cannot start a thread");
    pthread_join(thread, nullptr);
}

}  // namespace quenmar::testing
