// What is applied when a window is created, what a capture records, and which move and resize
// events are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fake_window.hpp"

namespace {

using namespace wstest;
using Log = std::vector<std::string>;

// Builds a record with the given size and position and every other field left at its default.
SavedWindowState saved(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y) {
    SavedWindowState s;
    s.width = w;
    s.height = h;
    s.x = x;
    s.y = y;
    return s;
}

TEST(WindowStateCorners, OneCornerOnTheMonitorIsEnough) {
    // Right and bottom edges are exclusive; the window's far corners are at x + width and y +
    // height, so saved(100, 100, 0, 0) has its corner (100, 100) on the monitor.
    const MonitorRect m{100, 50, 1000, 500};  // x 100..1099, y 50..549
    struct Row {
        const char* why;
        SavedWindowState s;
        bool on;
    };
    const Row rows[] = {
        {"inside", saved(200, 100, 300, 200), true},
        {"top-left corner on the left and top edges", saved(10, 10, 100, 50), true},
        {"only the bottom-right corner inside", saved(100, 100, 0, 0), true},
        {"only the top-right corner inside", saved(100, 100, 0, 500), true},
        {"only the bottom-left corner inside", saved(100, 100, 1050, -20), true},
        {"left of the monitor", saved(50, 50, 0, 100), false},
        {"right edge excluded", saved(10, 10, 1100, 100), false},
        {"bottom edge excluded", saved(10, 10, 200, 550), false},
        {"top-left inside, bottom-right on the excluded corner", saved(100, 100, 1000, 450), true},
        {"larger than the monitor on every side: no corner on it", saved(2000, 1000, 0, 0), false},
        {"zero size on the top-left corner", saved(0, 0, 100, 50), true},
        {"zero size just outside", saved(0, 0, 1100, 549), false},
    };
    for (const auto& r : rows) EXPECT_EQ(corner_on_monitor(r.s, m), r.on) << r.why;

    // Corners are computed without wrapping around.
    SavedWindowState far = saved(UINT32_MAX, UINT32_MAX, INT32_MAX, INT32_MAX);
    EXPECT_FALSE(corner_on_monitor(far, {0, 0, 1920, 1080}));
    // The monitor covers x from -20 to -11, so the top-left corner at -10 is just right of it.
    SavedWindowState wrap = saved(UINT32_MAX, 10, -10, 10);  // right edge -11 if it wrapped in 32 bits
    EXPECT_FALSE(corner_on_monitor(wrap, {-20, 0, 10, 1080}));
}

TEST(WindowStateApply, FirstStartRecordsTheWindowThenShowsAndFocusesIt) {
    // With no record and with a default record alike, the first start only shows and focuses the
    // window, then records the fake's 1280x800 size at its position.
    for (const bool default_record : {false, true}) {
        WindowStateStore store;
        if (default_record) store.replace_cache({{"main", SavedWindowState{}}});
        FakeWindow w;
        w.position = {12, 34};
        ASSERT_TRUE(store.apply_saved_state(w, ALL));
        EXPECT_EQ(w.log, (Log{"show", "focus"}));
        SavedWindowState want = saved(1280, 800, 12, 34);
        want.visible = false;  // asked before the window is shown
        EXPECT_EQ(store.snapshot().at("main"), want);
    }
}

TEST(WindowStateApply, SavedRecordIsAppliedInOrder) {
    struct Row {
        const char* why;
        SavedWindowState s;
        std::uint32_t mask;
        Log want;
    };
    // prev_y stays 0, so the maximized row moves to (5, 0) rather than (30, 40).
    SavedWindowState plain = saved(1000, 700, 30, 40);
    plain.prev_x = 5;
    SavedWindowState max = plain;
    max.maximized = true;
    SavedWindowState hidden = plain;
    hidden.visible = false;
    SavedWindowState bare = plain;
    bare.decorated = false;
    bare.fullscreen = true;
    SavedWindowState away = plain;
    away.x = 5000;  // on no monitor
    SavedWindowState zero_size = SavedWindowState{};
    zero_size.x = 1;  // differs from the default in one number only
    // Full order: decorations, move, size, maximize, fullscreen, show, focus; a step whose bit is
    // missing from the mask is left out and the rest keep their order.
    const Row rows[] = {
        {"everything", plain, ALL, {"decorations true", "move 30 40", "size 1000 700", "fullscreen false", "show", "focus"}},
        {"maximized goes back to the place before, then maximizes", max, ALL,
         {"decorations true", "move 5 0", "size 1000 700", "maximize", "fullscreen false", "show", "focus"}},
        {"not visible: neither shown nor focused", hidden, ALL,
         {"decorations true", "move 30 40", "size 1000 700", "fullscreen false"}},
        {"frame off, full screen", bare, ALL, {"decorations false", "move 30 40", "size 1000 700", "fullscreen true", "show", "focus"}},
        {"off every monitor: the window system places it", away, ALL,
         {"decorations true", "size 1000 700", "fullscreen false", "show", "focus"}},
        {"zero size is set as it is", zero_size, SIZE, {"size 0 0"}},
        {"size only", plain, SIZE, {"size 1000 700"}},
        {"position only", plain, POSITION, {"move 30 40"}},
        {"maximized without its bit", max, SIZE | POSITION, {"move 5 0", "size 1000 700"}},
        {"maximized only", max, MAXIMIZED, {"maximize"}},
        {"visible only", plain, VISIBLE, {"show", "focus"}},
        {"decorations only", plain, DECORATIONS, {"decorations true"}},
        {"fullscreen only", plain, FULLSCREEN, {"fullscreen false"}},
        {"nothing", plain, 0, {}},
    };
    for (const auto& r : rows) {
        WindowStateStore store;
        store.replace_cache({{"main", r.s}});
        FakeWindow w;
        ASSERT_TRUE(store.apply_saved_state(w, r.mask)) << r.why;
        EXPECT_EQ(w.log, r.want) << r.why;
        // Applying a record never rewrites the cached record.
        EXPECT_EQ(store.snapshot().at("main"), r.s) << r.why << ": applying changes no record";
    }
}

TEST(WindowStateApply, EveryMonitorIsTried) {
    WindowStateStore store;
    store.replace_cache({{"main", saved(400, 300, 1800, 100)}});
    FakeWindow w;
    // The window spans x 1800 to 2200: 1800 lies on the second monitor and 2200 on the third, and
    // the expected log holds one move for each.
    w.screens = {{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    ASSERT_TRUE(store.apply_saved_state(w, POSITION));
    // Off the first monitor; its left corners on the second, its right corners on the third.
    EXPECT_EQ(w.log, (Log{"move 1800 100", "move 1800 100"}));
}

TEST(WindowStateApply, OversizedRecordIsBroughtWithinTheMonitors) {
    // Each side is capped to the box around all monitors; for two that box is x 0 to 3000 and y 0
    // to 1920, hence "size 3000 1920".
    const std::vector<MonitorRect> one{{0, 0, 1920, 1080}};
    const std::vector<MonitorRect> two{{0, 0, 1920, 1080}, {1920, 0, 1080, 1920}};  // the second one upright
    const std::vector<MonitorRect> side_by_side{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    // Box x -1920 to 1920 and y 0 to 1280, so at most 3840x1280.
    const std::vector<MonitorRect> offset{{0, 0, 1920, 1080}, {-1920, 200, 1920, 1080}};
    // Top edges that differ, the first monitor not the highest: the box runs from the highest top
    // to the lowest bottom.
    const std::vector<MonitorRect> lower_first{{0, 300, 1920, 1080}, {1920, 0, 1920, 1080}};
    const std::vector<MonitorRect> higher_second{{0, 0, 1920, 1080}, {1920, -400, 1920, 1080}};
    const std::vector<MonitorRect> left_second{{0, 0, 1920, 1080}, {-1920, 500, 1920, 1080}};
    SavedWindowState huge_max = saved(70000, 70000, 0, 0);
    huge_max.maximized = true;
    huge_max.prev_x = -69000;
    huge_max.prev_y = -69000;
    // Maximized far off, so that only the far corner of the saved size is on screen, with the place
    // before on screen: with the size it will have, the maximized place is on no monitor.
    SavedWindowState huge_max_away = saved(70000, 70000, -69000, -69000);
    huge_max_away.maximized = true;
    huge_max_away.prev_x = 100;
    huge_max_away.prev_y = 100;
    // The place before, (9000, 0), is on no monitor, so no move is made; without the MAXIMIZED bit
    // there is no maximize either.
    SavedWindowState max_prev_away = saved(800, 600, 100, 100);
    max_prev_away.maximized = true;
    max_prev_away.prev_x = 9000;
    struct Row {
        const char* why;
        SavedWindowState s;
        std::vector<MonitorRect> screens;
        std::uint32_t mask;
        Log want;
    };
    // Worked rows: higher_second spans y -400 to 1080, giving 1480; placed at (1920, -400) with
    // the cut size the top-left corner lies on the second monitor, so the move is kept; for the
    // far corner row, -69000 + 70000 puts a corner at (1000, 1000), but with the size cut to
    // 1920x1080 no corner is on the monitor, so no move is made.
    const Row rows[] = {
        {"hand-edited 70000x70000", saved(70000, 70000, 0, 0), one, SIZE | POSITION, {"move 0 0", "size 1920 1080"}},
        {"too wide only", saved(5000, 700, 10, 20), one, SIZE | POSITION, {"move 10 20", "size 1920 700"}},
        {"size alone is cut too", saved(70000, 70000, 0, 0), one, SIZE, {"size 1920 1080"}},
        {"each side to the box around the monitors", saved(3000, 3000, 0, 0), two, SIZE, {"size 3000 1920"}},
        {"stretched over two side by side: kept", saved(3000, 800, 100, 100), side_by_side, SIZE | POSITION,
         {"move 100 100", "move 100 100", "size 3000 800"}},
        {"the box holds gaps and offsets", saved(5000, 5000, 0, 0), offset, SIZE, {"size 3840 1280"}},
        {"the lower monitor first", saved(5000, 5000, 0, 0), lower_first, SIZE, {"size 3840 1380"}},
        {"a monitor above the first", saved(5000, 5000, 0, 0), higher_second, SIZE, {"size 3840 1480"}},
        {"a lower monitor to the left", saved(5000, 5000, 0, 0), left_second, SIZE, {"size 3840 1580"}},
        {"placed with the size it will have", saved(5000, 5000, 1920, -400), higher_second, SIZE | POSITION,
         {"move 1920 -400", "size 3840 1480"}},
        {"fits: as saved", saved(1920, 1080, 0, 0), one, SIZE, {"size 1920 1080"}},
        // Only the far corner of the huge rectangle is on screen; with the size cut, none is.
        {"far corner only on screen", saved(70000, 70000, -69000, -69000), one, SIZE | POSITION, {"size 1920 1080"}},
        {"maximized, the place before far off", huge_max, one, SIZE | POSITION, {"size 1920 1080"}},
        {"maximized, the place before on no monitor", max_prev_away, one, SIZE | POSITION, {"size 800 600"}},
        {"maximized far off, only the far corner on screen", huge_max_away, one, SIZE | POSITION, {"size 1920 1080"}},
        {"no monitor known: as saved", saved(70000, 70000, 0, 0), {}, SIZE | POSITION, {"size 70000 70000"}},
    };
    for (const auto& r : rows) {
        WindowStateStore store;
        store.replace_cache({{"main", r.s}});
        FakeWindow w;
        w.screens = r.screens;
        ASSERT_TRUE(store.apply_saved_state(w, r.mask)) << r.why;
        EXPECT_EQ(w.log, r.want) << r.why;
        // Cutting the size or dropping the move affects only what is applied.
        EXPECT_EQ(store.snapshot().at("main"), r.s) << r.why << ": the record itself is left as it was";
    }
}

// Each row names the step that fails and lists the steps already done; the monitor query sits
// between decorations and the move.
TEST(WindowStateApply, TheFirstFailureStopsIt) {
    struct Row {
        std::string fail;
        Log done;
    };
    const Row rows[] = {
        {"decorations", {}},
        {"monitors", {"decorations true"}},
        {"move", {"decorations true"}},
        {"size", {"decorations true", "move 30 40"}},
        {"fullscreen", {"decorations true", "move 30 40", "size 1000 700"}},
        {"show", {"decorations true", "move 30 40", "size 1000 700", "fullscreen false"}},
        {"focus", {"decorations true", "move 30 40", "size 1000 700", "fullscreen false", "show"}},
    };
    for (const auto& r : rows) {
        WindowStateStore store;
        store.replace_cache({{"main", saved(1000, 700, 30, 40)}});
        FakeWindow w;
        w.fail = r.fail;
        auto applied = store.apply_saved_state(w, ALL);
        ASSERT_FALSE(applied) << r.fail;
        EXPECT_EQ(applied.error().message, r.fail + " failed");
        EXPECT_EQ(w.log, r.done) << r.fail;
        EXPECT_FALSE(store.restoring()) << "the guard is released on failure";
    }
    // Without a record a failing query stores nothing; the created hook then adds the default.
    WindowStateStore store;
    FakeWindow w;
    w.fail = "is_decorated";
    EXPECT_FALSE(store.apply_saved_state(w, ALL));
    EXPECT_TRUE(w.log.empty());
    EXPECT_TRUE(store.snapshot().empty());
    store.ensure_record("main");
    EXPECT_EQ(store.snapshot().at("main"), SavedWindowState{});
    // ensure_record keeps what is there.
    store.replace_cache({{"main", saved(1, 2, 3, 4)}});
    store.ensure_record("main");
    EXPECT_EQ(store.snapshot().at("main"), saved(1, 2, 3, 4));
}

// Each window call runs event handlers on another thread and gives them 5 seconds; a handler held
// up on the cache lock would show as handler_waited.
TEST(WindowStateApply, EventsDuringTheApplyAreNotRecorded) {
    // The window system may report the restore's own moves and resizes while it runs.
    WindowStateStore store;
    const SavedWindowState s = saved(1000, 700, 30, 40);
    store.replace_cache({{"main", s}});
    FakeWindow w;
    bool guard_seen = false;
    bool handler_waited = false;
    std::vector<std::future<void>> events;
    w.during = [&](const std::string&) {
        guard_seen = guard_seen || store.restoring();
        // From another thread, so that a handler that ignored the guard blocks on the cache lock
        // (and records afterwards) instead of deadlocking this one.
        auto event = std::async(std::launch::async, [&store] {
            FakeWindow same_label;
            store.window_moved(same_label, {999, 999});
            store.window_resized(same_label, {1, 1});
        });
        handler_waited = handler_waited || event.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
        events.push_back(std::move(event));
    };
    ASSERT_TRUE(store.apply_saved_state(w, ALL));
    // Every handler has finished before the record is checked, so a late write would show up in
    // the snapshot.
    for (auto& e : events) e.wait();
    EXPECT_TRUE(guard_seen);
    EXPECT_FALSE(handler_waited) << "an event handler waited for the cache while the guard was held";
    EXPECT_FALSE(store.restoring());
    EXPECT_EQ(store.snapshot().at("main"), s);
    // Afterwards they are.
    store.window_moved(w, {31, 41});
    store.window_resized(w, {1001, 701});
    SavedWindowState after = saved(1001, 701, 31, 41);
    after.prev_x = 30;
    after.prev_y = 40;
    EXPECT_EQ(store.snapshot().at("main"), after);
}

// Size and position are queried only for a window neither maximized nor minimized; the minimized
// question is asked only when size or position is in the mask.
TEST(WindowStateCapture, RecordsByMask) {
    struct Row {
        const char* why;
        std::uint32_t mask;
        std::function<void(FakeWindow&)> setup;
        SavedWindowState want;
        Log queries;
    };
    SavedWindowState start = saved(10, 20, 30, 40);
    start.prev_x = 1;
    start.prev_y = 2;
    // Copies start and applies f, so each expected record differs from start only where the row
    // says.
    auto with = [&](auto f) {
        SavedWindowState s = start;
        f(s);
        return s;
    };
    const Row rows[] = {
        {"a normal window", ALL, [](FakeWindow&) {},
         with([](SavedWindowState& s) {
             s.width = 1280;
             s.height = 800;
             s.x = 50;
             s.y = 60;
             s.visible = true;
         }),
         {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible", "inner_size", "outer_position"}},
        {"maximized: size and position stay", ALL, [](FakeWindow& w) { w.maximized = true; },
         with([](SavedWindowState& s) {
             s.maximized = true;
             s.visible = true;
         }),
         {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible"}},
        {"minimized: size and position stay", ALL, [](FakeWindow& w) { w.minimized = true; },
         with([](SavedWindowState& s) { s.visible = true; }),
         {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible"}},
        {"zero width: the size stays", SIZE, [](FakeWindow& w) { w.size = {0, 800}; }, start,
         {"is_maximized", "is_minimized", "inner_size"}},
        {"zero height: the size stays", SIZE, [](FakeWindow& w) { w.size = {1280, 0}; }, start,
         {"is_maximized", "is_minimized", "inner_size"}},
        {"size of a maximized window, maximized bit not asked for", SIZE, [](FakeWindow& w) { w.maximized = true; },
         start, {"is_maximized", "is_minimized"}},
        {"maximized only: no minimized question", MAXIMIZED, [](FakeWindow& w) { w.maximized = true; },
         with([](SavedWindowState& s) { s.maximized = true; }), {"is_maximized"}},
        {"flags only: no maximized question", FULLSCREEN | DECORATIONS | VISIBLE,
         [](FakeWindow& w) {
             w.fullscreen = true;
             w.decorated = false;
             w.visible = false;
             w.fail = "is_maximized";  // never asked
         },
         with([](SavedWindowState& s) {
             s.fullscreen = true;
             s.decorated = false;
             s.visible = false;
         }),
         {"is_fullscreen", "is_decorated", "is_visible"}},
        {"position keeps prev_x and prev_y", POSITION, [](FakeWindow&) {},
         with([](SavedWindowState& s) {
             s.x = 50;
             s.y = 60;
         }),
         {"is_maximized", "is_minimized", "outer_position"}},
    };
    // Every row starts from the same record and a visible fake at (50, 60).
    for (const auto& r : rows) {
        FakeWindow w;
        w.visible = true;
        w.position = {50, 60};
        r.setup(w);
        SavedWindowState s = start;
        auto captured = capture_window_state(w, s, r.mask);
        ASSERT_TRUE(captured) << r.why << ": " << captured.error().message;
        EXPECT_EQ(s, r.want) << r.why;
        EXPECT_EQ(w.queries, r.queries) << r.why;
        EXPECT_TRUE(w.log.empty()) << r.why << ": a capture changes nothing on the window";
    }
}

// Fields set before the failing query stay set in the record.
TEST(WindowStateCapture, AFailingQueryKeepsWhatWasSetBefore) {
    FakeWindow w;
    w.maximized = true;
    w.fullscreen = true;
    w.fail = "is_decorated";
    SavedWindowState s;
    auto captured = capture_window_state(w, s, ALL);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().message, "is_decorated failed");
    EXPECT_TRUE(s.maximized);
    EXPECT_TRUE(s.fullscreen);
    EXPECT_TRUE(s.visible);  // not reached: still the default

    // Failing on is_minimized leaves the record equal to the default.
    FakeWindow early;
    early.fail = "is_minimized";
    SavedWindowState untouched;
    EXPECT_FALSE(capture_window_state(early, untouched, ALL));
    EXPECT_EQ(untouched, SavedWindowState{});
}

// A maximized window keeps its moves but not its resizes, a minimized one keeps neither, and a
// failing maximized or minimized query counts as "no".
TEST(WindowStateEvents, ResizeAndMoveRules) {
    struct Row {
        const char* why;
        std::function<void(FakeWindow&)> setup;
        bool resize_kept;
        bool move_kept;
    };
    const Row rows[] = {
        {"normal window", [](FakeWindow&) {}, true, true},
        {"maximized: its move is kept, its resize is not", [](FakeWindow& w) { w.maximized = true; }, false, true},
        {"minimized: neither", [](FakeWindow& w) { w.minimized = true; }, false, false},
        {"a failing maximized query counts as no", [](FakeWindow& w) { w.fail = "is_maximized"; }, true, true},
        {"a failing minimized query counts as no", [](FakeWindow& w) {
             w.fail = "is_minimized";
             w.maximized = true;
         }, false, true},
    };
    for (const auto& r : rows) {
        WindowStateStore store;
        const SavedWindowState s = saved(100, 200, 30, 40);
        store.replace_cache({{"main", s}});
        FakeWindow w;
        r.setup(w);
        store.window_resized(w, {0, 640});  // no check for zero
        store.window_moved(w, {-7, 8});
        SavedWindowState want = s;
        if (r.resize_kept) {
            want.width = 0;
            want.height = 640;
        }
        // A kept move first copies the old x and y (30, 40) into prev_x and prev_y.
        if (r.move_kept) {
            want.prev_x = 30;
            want.prev_y = 40;
            want.x = -7;
            want.y = 8;
        }
        EXPECT_EQ(store.snapshot().at("main"), want) << r.why;
    }
}

TEST(WindowStateEvents, MaximizeLeavesThePlaceBeforeInPrev) {
    WindowStateStore store;
    store.replace_cache({{"main", SavedWindowState{}}});
    FakeWindow w;
    store.window_moved(w, {200, 150});
    store.window_resized(w, {1000, 700});
    // The resize to 1920x1080 that follows is dropped because the window is maximized; the move to
    // (0, 0) is kept, pushing (200, 150) into prev.
    w.maximized = true;  // the window system moves it once, to the monitor's corner
    store.window_moved(w, {0, 0});
    store.window_resized(w, {1920, 1080});
    w.visible = true;
    store.close_requested(w);

    SavedWindowState want = saved(1000, 700, 0, 0);
    want.prev_x = 200;
    want.prev_y = 150;
    want.maximized = true;
    EXPECT_EQ(store.snapshot().at("main"), want);

    // Next start: back to where it stood, the size before, then maximized.
    WindowStateStore next;
    // On the next start the window goes back to (200, 150) at 1000x700 and is then maximized.
    next.replace_cache(store.snapshot());
    FakeWindow again;
    ASSERT_TRUE(next.apply_saved_state(again, ALL));
    EXPECT_EQ(again.log,
              (Log{"decorations true", "move 200 150", "size 1000 700", "maximize", "fullscreen false", "show", "focus"}));
}

TEST(WindowStateEvents, OnlyRecordsOfKnownLabelsChange) {
    // Events for a label without a record create no record.
    WindowStateStore store;
    FakeWindow w;
    w.visible = true;
    store.window_moved(w, {1, 2});
    store.window_resized(w, {3, 4});
    store.close_requested(w);
    EXPECT_TRUE(store.snapshot().empty());

    // A failing capture on close is dropped; what it set before the failure stays.
    store.replace_cache({{"main", SavedWindowState{}}});
    w.maximized = true;
    w.fail = "is_visible";
    store.close_requested(w);
    EXPECT_TRUE(store.snapshot().at("main").maximized);
}

TEST(WindowStateEvents, UntrackedKindsAreIgnored) {
    // A store that tracks only VISIBLE ignores moves and resizes without querying the window at
    // all.
    WindowStateStore store(VISIBLE);
    const SavedWindowState s = saved(100, 200, 30, 40);
    store.replace_cache({{"main", s}});
    FakeWindow w;
    store.window_moved(w, {1, 2});
    store.window_resized(w, {3, 4});
    EXPECT_EQ(store.snapshot().at("main"), s);
    EXPECT_TRUE(w.queries.empty());
}

}  // namespace
