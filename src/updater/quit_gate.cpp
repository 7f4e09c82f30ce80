/*
 * Keeps a count of open sections under one mutex: enter adds one unless stopping, a Section's end
 * and outside() take it away, and stop_and_wait waits for zero.
 */
#include "updater/quit_gate.hpp"

namespace quenmar::updater {

QuitGate::Section::~Section() {
    if (gate_) gate_->leave();
}

std::optional<QuitGate::Section> QuitGate::enter() {
    std::lock_guard lock(mutex_);
    if (stopping()) return std::nullopt;
    ++open_;
    return Section(this);
}

void QuitGate::leave() {
    {
        std::lock_guard lock(mutex_);
        --open_;
    }
    closed_.notify_all();
}

void QuitGate::come_back() {
    std::lock_guard lock(mutex_);
    ++open_;
}

bool QuitGate::stop_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stopping_.store(true, std::memory_order_release);
    // The flag is set under the same lock enter checks it under, so no section can open after the
    // wait has begun.
    return closed_.wait_for(lock, limit, [this] { return open_ <= 0; });
}

QuitGate& installation_gate() {
    static auto* gate = new QuitGate();  // never destroyed: the update task may still hold it at exit
    return *gate;
}

}  // namespace quenmar::updater
