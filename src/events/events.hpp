#pragma once
// Application events: named, with a JSON text as payload. Listeners run synchronously on the
// emitting thread, inside emit(). When another thread is dispatching at that moment, the event is
// queued and that thread dispatches it after the current one, so listeners never run on two
// threads at once. No toolkit here.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quenmar::events {

class Events {
public:
    using Listener = std::function<void(const std::string& payload)>;
    using ListenerId = std::uint64_t;

    ListenerId listen(std::string event, Listener listener);
    void unlisten(ListenerId id);
    void emit(const std::string& event, const std::string& payload);

private:
    struct Entry {
        std::string event;
        std::shared_ptr<const Listener> listener;
    };
    void dispatch(const std::string& event, const std::string& payload);  // without the lock

    std::mutex mutex_;
    std::map<ListenerId, Entry> listeners_;
    ListenerId next_id_ = 1;
    std::deque<std::pair<std::string, std::string>> queued_;
    std::thread::id dispatching_;  // default-constructed: nobody dispatches
    int nested_ = 0;               // emits in progress on the dispatching thread
};

// The application's events.
Events& events();

}  // namespace quenmar::events
