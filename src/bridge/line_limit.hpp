#pragma once
// How many diagnostic lines of one kind a page may cause. A page can make the shell write a line at
// will (a wrong key, an answer for a document it left, a message that cannot be handled), as often
// as it likes; the user's log must not grow with it. Each kind gets a window of one second from its
// first line: the first lines of the window are written, the rest only counted, and when the window
// is over one line gives their number. Header only and without toolkit types: the web-process
// extension uses it too. Not thread-safe: each process uses it from its main thread.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenmar::bridge {

// "<kind>: son 1 saniyede <count> satır daha yazılmadı"
inline std::string held_back_line(std::string_view kind, std::size_t count) {
    return std::string(kind) + ": son 1 saniyede " + std::to_string(count) + " satır daha yazılmadı";
}

class LineLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::size_t kLinesPerWindow = 10;
    static constexpr Clock::duration kWindow = std::chrono::seconds(1);

    explicit LineLimiter(Now now = &Clock::now, std::size_t lines_per_window = kLinesPerWindow)
        : now_(std::move(now)), per_window_(lines_per_window) {}

    // The lines to write now for one line of `kind` (a fixed text naming the kind, such as the
    // line's own words before anything the page chose): a summary of the kind's window that has
    // just ended, then the line itself while its window has room.
    std::vector<std::string> admit(std::string_view kind, std::string line) {
        const auto now = now_();
        std::vector<std::string> out;
        auto it = windows_.find(kind);
        if (it != windows_.end() && now - it->second.start >= kWindow) {
            if (it->second.held) out.push_back(held_back_line(kind, it->second.held));
            windows_.erase(it);
            it = windows_.end();
        }
        if (it == windows_.end()) it = windows_.emplace(std::string(kind), Window{now, 0, 0}).first;
        if (it->second.written < per_window_) {
            ++it->second.written;
            out.push_back(std::move(line));
        } else {
            ++it->second.held;
        }
        return out;
    }

    // The summaries of the windows that are over; those windows are forgotten.
    std::vector<std::string> flush() {
        const auto now = now_();
        std::vector<std::string> out;
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (now - it->second.start < kWindow) {
                ++it;
                continue;
            }
            if (it->second.held) out.push_back(held_back_line(it->first, it->second.held));
            it = windows_.erase(it);
        }
        return out;
    }

    // When the next summary falls due: the end of the earliest window that holds lines back; none
    // while nothing is held back (a window without held lines needs no timer: the next line of its
    // kind ends it).
    std::optional<Clock::time_point> next_due() const {
        std::optional<Clock::time_point> due;
        for (const auto& [kind, window] : windows_)
            if (window.held && (!due || window.start + kWindow < *due)) due = window.start + kWindow;
        return due;
    }

private:
    struct Window {
        Clock::time_point start;
        std::size_t written;
        std::size_t held;
    };
    Now now_;
    std::size_t per_window_;
    std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace quenmar::bridge
