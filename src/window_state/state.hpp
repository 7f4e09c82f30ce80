#pragma once
// Remembered window geometry and state, per window label, from one run to the next. Pure: the
// window is reached through WindowControl, so every decision is tested with a fake window.
// All numbers are physical pixels.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "bridge/invoke.hpp"

namespace quenmar::window_state {

inline constexpr std::string_view kFileName = ".window-state.json";

// Which kinds of state are recorded and applied (the page API's StateFlags).
enum StateFlags : std::uint32_t {
    SIZE = 1,
    POSITION = 2,
    MAXIMIZED = 4,
    VISIBLE = 8,
    DECORATIONS = 16,
    FULLSCREEN = 32,
    ALL = 63,
};

struct SavedWindowState {
    std::uint32_t width = 0;   // inner size
    std::uint32_t height = 0;
    std::int32_t x = 0;        // outer position
    std::int32_t y = 0;
    std::int32_t prev_x = 0;   // the position before the last recorded move
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const SavedWindowState&) const = default;
};

using WindowStateMap = std::map<std::string, SavedWindowState>;

// The file's exact text: two-space indented JSON, LF line breaks, no final line break.
std::string render_window_states(const WindowStateMap& states);
// Strict: any fault anywhere is an error (the caller then keeps nothing).
Result<WindowStateMap> parse_window_states(std::string_view text);

// <config dir>/.window-state.json
Result<std::string> window_state_path(const Result<std::string>& config_dir);

struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct MonitorRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
};

// True when a corner of the saved rectangle lies on the monitor (left and top edges included,
// right and bottom edges excluded).
bool corner_on_monitor(const SavedWindowState& state, const MonitorRect& monitor);

// The record with its size cut to the box around all monitors, so that a stale or hand-edited
// record never asks the window system for a window larger than the screens together, and a window
// stretched over several monitors comes back at its size. Without monitors it stays as it is.
SavedWindowState fit_to_monitors(SavedWindowState state, const std::vector<MonitorRect>& monitors);

// What the store needs of a window.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual const std::string& label() const = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Result<std::vector<MonitorRect>> monitors() = 0;
    virtual Result<> set_decorations(bool on) = 0;
    virtual Result<> set_outer_position(PhysicalPosition position) = 0;
    virtual Result<> set_inner_size(PhysicalSize size) = 0;
    virtual Result<> maximize() = 0;
    virtual Result<> set_fullscreen(bool on) = 0;
    virtual Result<> show() = 0;
    virtual Result<> set_focus() = 0;
};

// Copies the window's current state into `state` for the kinds in `mask`. The first failing query
// ends it; fields set before stay set.
Result<> capture_window_state(WindowControl& window, SavedWindowState& state, std::uint32_t mask);

// The window with that label, while it exists.
using FindWindow = std::function<std::unique_ptr<WindowControl>(const std::string& label)>;

class WindowStateStore {
public:
    explicit WindowStateStore(std::uint32_t tracked = ALL) : tracked_(tracked) {}

    // Fills the cache from the file; a missing, unreadable or faulty file leaves it empty. The
    // error ("<path>: <reason>") says that something stands at the path that cannot be read; the
    // write then leaves it as it is.
    Result<> load(const Result<std::string>& path);
    // Applies the label's saved record, or records the window's current state when there is none.
    Result<> apply_saved_state(WindowControl& window, std::uint32_t mask);
    // The label's record with the default values, unless there is one.
    void ensure_record(const std::string& label);
    // Refreshes the records of the windows that still exist and writes the whole file, unless
    // something stands at the path that cannot be read (an error then, and it is kept).
    Result<> write_window_states(const Result<std::string>& path, std::uint32_t mask, const FindWindow& find);

    // Events of a tracked window, on the GUI main thread.
    void window_resized(WindowControl& window, PhysicalSize size);
    void window_moved(WindowControl& window, PhysicalPosition position);
    void close_requested(WindowControl& window);

    WindowStateMap snapshot() const;
    void replace_cache(WindowStateMap states);
    bool restoring() const { return restore_guard_.held(); }

private:
    // Held while a saved state is applied. Event handlers only look at it: they run on the same
    // thread as the apply, where a try_lock on a mutex the thread already holds is undefined.
    class RestoreGuard {
    public:
        void lock() {
            mutex_.lock();
            held_.store(true);
        }
        void unlock() {
            held_.store(false);
            mutex_.unlock();
        }
        bool held() const { return held_.load(); }
    private:
        std::mutex mutex_;
        std::atomic<bool> held_{false};
    };

    const std::uint32_t tracked_;
    mutable std::mutex cache_mutex_;
    WindowStateMap cache_;
    RestoreGuard restore_guard_;  // taken before cache_mutex_
};

// The service's page commands: save_window_state, restore_state, filename.
bridge::CommandHandler window_state_commands(std::shared_ptr<WindowStateStore> store,
                                            std::function<Result<std::string>()> path, FindWindow find);

}  // namespace quenmar::window_state
