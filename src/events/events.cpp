#include "events/events.hpp"

#include <vector>

namespace quenmar::events {

Events::ListenerId Events::listen(std::string event, Listener listener) {
    std::lock_guard lock(mutex_);
    const ListenerId id = next_id_++;
    listeners_.emplace(id, Entry{std::move(event), std::make_shared<const Listener>(std::move(listener))});
    return id;
}

void Events::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

void Events::dispatch(const std::string& event, const std::string& payload) {
    std::vector<std::shared_ptr<const Listener>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : listeners_)
            if (entry.event == event) targets.push_back(entry.listener);
    }
    // Outside the lock: a listener may listen, unlisten or emit.
    for (const auto& listener : targets) (*listener)(payload);
}

void Events::emit(const std::string& event, const std::string& payload) {
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(mutex_);
        if (dispatching_ == self) {
            // Emitted from one of our listeners: nested, at once.
        } else if (dispatching_ != std::thread::id()) {
            queued_.emplace_back(event, payload);
            return;
        } else {
            dispatching_ = self;
            nested_ = 0;
        }
        ++nested_;
    }
    dispatch(event, payload);
    std::unique_lock lock(mutex_);
    if (--nested_ > 0) return;
    // The outermost emit also dispatches what other threads queued meanwhile.
    while (!queued_.empty()) {
        auto [next_event, next_payload] = std::move(queued_.front());
        queued_.pop_front();
        ++nested_;
        lock.unlock();
        dispatch(next_event, next_payload);
        lock.lock();
        --nested_;
    }
    dispatching_ = std::thread::id();
}

Events& events() {
    static auto* registry = new Events();  // used from any thread until the process ends
    return *registry;
}

}  // namespace quenmar::events
