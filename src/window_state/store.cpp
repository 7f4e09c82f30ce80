// The window-state cache and its decisions: what is applied at creation, what a capture records,
// which move and resize events are kept, and the file's load and write.
#include <algorithm>

#include "bridge/command_args.hpp"
#include "common/files.hpp"
#include "common/state_file.hpp"
#include "window_state/state.hpp"

namespace quenmar::window_state {
namespace {

// Evaluates a Result-returning call; on failure returns its error from the enclosing function.
#define QWS_TRY(var, expr)                                   \
    auto var = (expr);                                       \
    if (!var) return std::unexpected(std::move(var.error()))

}  // namespace

// Tests the four corners of the saved rectangle against the monitor's half-open bounds, so the
// right and bottom edges count as outside. With a monitor at x 0 width 1920, a window at x 1900
// width 100 is on it through its left corners, but one at x 1920 is not.
bool corner_on_monitor(const SavedWindowState& s, const MonitorRect& m) {
    // 64-bit so that no corner wraps around.
    const std::int64_t left = m.x, top = m.y;
    const std::int64_t right = left + m.width, bottom = top + m.height;
    // x plus width can exceed 32 bits, so the sum is taken in 64 bits before any comparison.
    const std::int64_t xs[] = {s.x, std::int64_t(s.x) + s.width};
    const std::int64_t ys[] = {s.y, std::int64_t(s.y) + s.height};
    for (auto cx : xs)
        for (auto cy : ys)
            if (cx >= left && cx < right && cy >= top && cy < bottom) return true;
    return false;
}

// Shrinks only width and height, never position, to the bounding box of all monitors. With no
// monitors the state comes back unchanged.
SavedWindowState fit_to_monitors(SavedWindowState s, const std::vector<MonitorRect>& monitors) {
    if (monitors.empty()) return s;
    // The box around all monitors: a window may stretch over several.
    std::int64_t left = monitors.front().x, top = monitors.front().y;
    std::int64_t right = left, bottom = top;
    for (const auto& m : monitors) {
        left = std::min<std::int64_t>(left, m.x);
        top = std::min<std::int64_t>(top, m.y);
        right = std::max<std::int64_t>(right, std::int64_t(m.x) + m.width);
        bottom = std::max<std::int64_t>(bottom, std::int64_t(m.y) + m.height);
    }
    // With monitors 1920x1080 at (0,0) and 1280x1024 at (1920,0), the box is 3200x1080, so a saved
    // 4000x1200 becomes 3200x1080 and a saved 800x600 stays as it is.
    s.width = std::uint32_t(std::min<std::int64_t>(s.width, right - left));
    s.height = std::uint32_t(std::min<std::int64_t>(s.height, bottom - top));
    return s;
}

namespace {
bool on_some_monitor(const SavedWindowState& s, const std::vector<MonitorRect>& monitors) {
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorRect& m) { return corner_on_monitor(s, m); });
}
}  // namespace

Result<> capture_window_state(WindowControl& w, SavedWindowState& s, std::uint32_t mask) {
    bool maximized = false, minimized = false;
    // Maximized is also read when only size or position is asked for, because the geometry steps
    // below are skipped for a maximized window.
    if (mask & (SIZE | POSITION | MAXIMIZED)) {
        QWS_TRY(v, w.is_maximized());
        maximized = *v;
    }
    if (mask & (SIZE | POSITION)) {
        QWS_TRY(v, w.is_minimized());
        minimized = *v;
    }
    if (mask & MAXIMIZED) s.maximized = maximized;
    if (mask & FULLSCREEN) {
        QWS_TRY(v, w.is_fullscreen());
        s.fullscreen = *v;
    }
    if (mask & DECORATIONS) {
        QWS_TRY(v, w.is_decorated());
        s.decorated = *v;
    }
    if (mask & VISIBLE) {
        QWS_TRY(v, w.is_visible());
        s.visible = *v;
    }
    // A maximized or minimized window's geometry is not the one to come back to.
    if ((mask & SIZE) && !maximized && !minimized) {
        QWS_TRY(size, w.inner_size());
        // A zero-sized reading is ignored and the earlier size is kept.
        if (size->width > 0 && size->height > 0) {
            s.width = size->width;
            s.height = size->height;
        }
    }
    if ((mask & POSITION) && !maximized && !minimized) {
        QWS_TRY(pos, w.outer_position());
        s.x = pos->x;
        s.y = pos->y;
    }
    return {};
}

// The cache is always replaced: with an empty map when the path is an error, the read fails or the
// text doesn't parse. Only a read failure is returned. A bad path or an unparsable file still
// succeeds.
Result<> WindowStateStore::load(const Result<std::string>& path) {
    WindowStateMap states;
    Result<> done;
    if (path) {
        // Leftover temporaries from an earlier write are cleared before the file is read.
        files::remove_stale_temporaries(*path);
        if (auto text = state_file::load(*path); !text) {
            done = std::unexpected(text.error());
        } else if (*text) {
            if (auto parsed = parse_window_states(**text)) states = std::move(*parsed);
        }
    }
    // The lock is taken only after the file work, so reading and parsing never hold up cache
    // users.
    std::lock_guard lock(cache_mutex_);
    cache_ = std::move(states);
    return done;
}

// Restores a window from its cached record. Without a usable record, it stores the window's
// current state instead. Either way the window is shown and focused when VISIBLE is set and the
// state says visible.
Result<> WindowStateStore::apply_saved_state(WindowControl& w, std::uint32_t mask) {
    // While this guard is held, window_resized and window_moved drop their events, so the moves
    // and resizes that restoring causes are not recorded as user changes.
    std::lock_guard guard(restore_guard_);
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(w.label());
    // A default record, such as one made by ensure_record, counts as nothing saved and takes the
    // capture path below.
    if (it != cache_.end() && it->second != SavedWindowState{}) {
        const SavedWindowState saved = it->second;
        // Each setter that fails returns at once, leaving later steps unapplied.
        if (mask & DECORATIONS) {
            QWS_TRY(ok, w.set_decorations(saved.decorated));
        }
        std::vector<MonitorRect> monitors;
        if (mask & (POSITION | SIZE)) {
            QWS_TRY(found, w.monitors());
            monitors = std::move(*found);
        }
        // Positions are tested with the size that will be set.
        const SavedWindowState s = fit_to_monitors(saved, monitors);
        if (mask & POSITION) {
            SavedWindowState target = s;
            // For a maximized window, the place to restore is the position before maximizing,
            // which window_moved kept in prev_x and prev_y.
            if (s.maximized) {
                target.x = s.prev_x;
                target.y = s.prev_y;
            }
            // Only onto a monitor that is connected now; otherwise the window system places it.
            for (const auto& m : monitors) {
                // A position is set only when a corner of the fitted state lies on this connected
                // monitor and the target has a corner on some connected monitor.
                if (!corner_on_monitor(s, m) || !on_some_monitor(target, monitors)) continue;
                QWS_TRY(ok, w.set_outer_position({target.x, target.y}));
            }
        }
        if (mask & SIZE) {
            QWS_TRY(ok, w.set_inner_size({s.width, s.height}));
        }
        if ((mask & MAXIMIZED) && s.maximized) {
            QWS_TRY(ok, w.maximize());
        }
        if (mask & FULLSCREEN) {
            QWS_TRY(ok, w.set_fullscreen(s.fullscreen));
        }
        if ((mask & VISIBLE) && s.visible) {
            QWS_TRY(shown, w.show());
            QWS_TRY(focused, w.set_focus());
        }
        return {};
    }

    // Nothing usable was cached, so the window's current state, limited to the mask, becomes its
    // record.
    SavedWindowState s;
    if (mask & SIZE) {
        QWS_TRY(size, w.inner_size());
        s.width = size->width;
        s.height = size->height;
    }
    if (mask & POSITION) {
        QWS_TRY(pos, w.outer_position());
        s.x = pos->x;
        s.y = pos->y;
    }
    if (mask & MAXIMIZED) {
        QWS_TRY(v, w.is_maximized());
        s.maximized = *v;
    }
    if (mask & VISIBLE) {
        QWS_TRY(v, w.is_visible());
        s.visible = *v;
    }
    if (mask & DECORATIONS) {
        QWS_TRY(v, w.is_decorated());
        s.decorated = *v;
    }
    if (mask & FULLSCREEN) {
        QWS_TRY(v, w.is_fullscreen());
        s.fullscreen = *v;
    }
    cache_.insert_or_assign(w.label(), s);
    if (mask & VISIBLE) {
        QWS_TRY(shown, w.show());
        QWS_TRY(focused, w.set_focus());
    }
    return {};
}

void WindowStateStore::ensure_record(const std::string& label) {
    std::lock_guard lock(cache_mutex_);
    // Leaves an existing record untouched. A new one is default-valued, which apply_saved_state
    // treats as nothing saved.
    cache_.try_emplace(label);
}

Result<> WindowStateStore::write_window_states(const Result<std::string>& path, std::uint32_t mask,
                                               const FindWindow& find) {
    // A path error is returned before the lock is taken, and nothing is captured or written.
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(cache_mutex_);
    for (auto& [label, state] : cache_) {
        auto window = find ? find(label) : nullptr;
        // A label with no open window keeps its cached state and is still written.
        if (!window) continue;
        // One failed capture stops the whole write, so the file stays as it was.
        QWS_TRY(ok, capture_window_state(*window, state, mask));
    }
    return state_file::save(*path, render_window_states(cache_), "window-state: durum");
}

void WindowStateStore::window_resized(WindowControl& w, PhysicalSize size) {
    // Events count only when size is tracked. Sizes reported while maximized or minimized are not
    // the ones to restore, and a failed state query counts as neither.
    if (!(tracked_ & SIZE)) return;
    if (restore_guard_.held()) return;
    if (w.is_maximized().value_or(false) || w.is_minimized().value_or(false)) return;
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(w.label()); it != cache_.end()) {
        it->second.width = size.width;
        it->second.height = size.height;
    }
}

void WindowStateStore::window_moved(WindowControl& w, PhysicalPosition position) {
    if (!(tracked_ & POSITION)) return;
    if (restore_guard_.held()) return;
    // A maximized window's move is kept: it leaves where the window stood before in prev_x/prev_y.
    if (w.is_minimized().value_or(false)) return;
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(w.label()); it != cache_.end()) {
        // The previous position is kept before overwriting, so a window that moves on maximizing
        // still holds its pre-maximize spot for restore.
        it->second.prev_x = it->second.x;
        it->second.prev_y = it->second.y;
        it->second.x = position.x;
        it->second.y = position.y;
    }
}

void WindowStateStore::close_requested(WindowControl& w) {
    std::lock_guard lock(cache_mutex_);
    // Errors are discarded: a close request has no caller to report them to.
    if (auto it = cache_.find(w.label()); it != cache_.end()) (void)capture_window_state(w, it->second, tracked_);
}

WindowStateMap WindowStateStore::snapshot() const {
    std::lock_guard lock(cache_mutex_);
    return cache_;
}

void WindowStateStore::replace_cache(WindowStateMap states) {
    std::lock_guard lock(cache_mutex_);
    cache_ = std::move(states);
}

// --- page commands ------------------------------------------------------------------------------

namespace {

// The optional `flags` argument: 63 when absent or null.
Result<std::uint32_t> flags_arg(const bridge::Payload& payload, std::string_view command) {
    // A bytes payload has no named arguments, so arg_value's error for it is returned.
    if (std::holds_alternative<bridge::Bytes>(payload)) {
        auto value = bridge::arg_value(payload, command, "flags");  // names the bytes payload
        return std::unexpected(value.error());
    }
    const auto& args = std::get<nlohmann::json>(payload);
    // A non-object argument falls back to all flags, like a missing one.
    if (!args.is_object()) return std::uint32_t(ALL);
    auto it = args.find("flags");
    if (it == args.end() || it->is_null()) return std::uint32_t(ALL);
    auto n = bridge::to_u32(*it);
    if (!n) return fail(bridge::invalid_args_text(command, "flags", n.error().message));
    return *n;
}

Result<std::uint32_t> checked_flags(const bridge::Payload& payload, std::string_view command) {
    QWS_TRY(flags, flags_arg(payload, command));
    // Bits above ALL are refused rather than ignored.
    if (*flags > ALL) return failf("Invalid state flags bits: {}", *flags);
    return *flags;
}

Result<std::string> label_arg(const bridge::Payload& payload, std::string_view command) {
    QWS_TRY(value, bridge::arg_value(payload, command, "label"));
    if (!(*value)->is_string())
        return fail(bridge::invalid_args_text(command, "label", bridge::invalid_type_text(**value, "a string")));
    return (*value)->get<std::string>();
}

Result<> save_window_state(WindowStateStore& store, const std::function<Result<std::string>()>& path,
                           const FindWindow& find, const bridge::Payload& payload) {
    QWS_TRY(flags, checked_flags(payload, "save_window_state"));
    // With no path provider, an error path is passed on and write_window_states returns it without
    // writing.
    return store.write_window_states(path ? path() : fail("unknown path"), *flags, find);
}

Result<> restore_state(WindowStateStore& store, const FindWindow& find, const bridge::Payload& payload) {
    QWS_TRY(label, label_arg(payload, "restore_state"));
    QWS_TRY(flags, checked_flags(payload, "restore_state"));
    auto window = find ? find(*label) : nullptr;
    if (!window) return failf("Couldn't find window with label: {}", *label);
    return store.apply_saved_state(*window, *flags);
}

}  // namespace

bridge::CommandHandler window_state_commands(std::shared_ptr<WindowStateStore> store,
                                            std::function<Result<std::string>()> path, FindWindow find) {
    // Returns true when the command is one of the three handled here. It returns false otherwise,
    // leaving the call unanswered for other handlers.
    return [store = std::move(store), path = std::move(path), find = std::move(find)](bridge::Invoke& call) {
        Result<> done;
        if (call.command == "save_window_state") {
            done = save_window_state(*store, path, find, call.payload);
        } else if (call.command == "restore_state") {
            done = restore_state(*store, find, call.payload);
        } else if (call.command == "filename") {
            // Answers at once with the state file's name and touches no window or file.
            call.resolver->resolve(std::string(kFileName));
            return true;
        } else {
            return false;
        }
        if (done) {
            call.resolver->resolve(nullptr);
        } else {
            call.resolver->reject(done.error().message);
        }
        return true;
    };
}

#undef QWS_TRY

}  // namespace quenmar::window_state
