#pragma once
// Diagnostic lines that a limiter may hold back, with a GLib timer on the main context that writes
// the limiter's count once its window is over: a burst followed by silence still gets its count.
// The limiter (for example bridge::LineLimiter) has admit(kind, line) and flush(), which return the
// lines to write, and next_due(), when a count falls due. Main thread only.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quenmar::gobj {

// Each line goes to standard error by itself; header only, so the web-process extension, which
// links no library of ours, uses it too.
template <class Limiter>
class TimedLines {
public:
    TimedLines() = default;
    TimedLines(const TimedLines&) = delete;
    TimedLines& operator=(const TimedLines&) = delete;

    // `kind`: the line's fixed words, which the count's line repeats.
    void line(std::string_view kind, std::string text) {
        for (const std::string& out : limiter_.admit(kind, std::move(text))) write(out);
        arm();
    }

private:
    static void write(const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }

    static gboolean on_due(gpointer self) {
        auto* lines = static_cast<TimedLines*>(self);
        lines->timer_ = 0;
        try {
            for (const std::string& out : lines->limiter_.flush()) write(out);
            lines->arm();
        } catch (...) {
            // Nothing unwinds into the main loop; the count is lost.
        }
        return G_SOURCE_REMOVE;
    }

    void arm() {
        if (timer_) return;
        const auto due = limiter_.next_due();
        if (!due) return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Limiter::Clock::now());
        timer_ = g_timeout_add(guint(std::max<std::int64_t>(wait.count(), 0) + 1), on_due, this);
    }

    Limiter limiter_;
    guint timer_ = 0;
};

}  // namespace quenmar::gobj
