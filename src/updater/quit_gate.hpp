#pragma once
// Lets the end of the program wait for an installation. An installation holds a section while it
// works; its long steps ask stopping() between pieces and end early, at a point where nothing is
// half done, once the program wants to end. Whatever happens, the program file is always a whole
// program; the wait only keeps temporary files from being left behind and a finished replacement
// from being cut off before it has reached the disk.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quenmar::updater {

class QuitGate {
public:
    class Section {
    public:
        Section(Section&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Section& operator=(Section&&) = delete;
        ~Section();

    private:
        friend class QuitGate;
        explicit Section(QuitGate* gate) : gate_(gate) {}
        QuitGate* gate_;
    };

    // Nothing once the program has begun to end.
    std::optional<Section> enter();
    bool stopping() const noexcept { return stopping_.load(std::memory_order_acquire); }
    // Runs fn outside the caller's section: the end of the program does not wait for it (a package
    // manager that may wait for a password).
    template <class F>
    auto outside(F&& fn) -> decltype(fn()) {
        leave();
        struct Back {
            QuitGate* g;
            ~Back() { g->come_back(); }
        } back{this};
        return fn();
    }
    // No section opens from now on; waits until the open ones have closed, at most `limit`.
    // True when none is left open.
    bool stop_and_wait(std::chrono::milliseconds limit);

private:
    void leave();
    void come_back();
    std::mutex mutex_;
    std::condition_variable closed_;
    int open_ = 0;
    std::atomic<bool> stopping_{false};
};

// The one gate of this process: the update loop's installations and the program's end meet there.
QuitGate& installation_gate();

// How long the end of the program waits for an installation.
inline constexpr std::chrono::seconds kQuitWaitLimit{5};

// The error an installation ends with when the program ends meanwhile.
inline constexpr const char* kStoppedForQuit = "the update was stopped because the program is closing";

}  // namespace quenmar::updater
