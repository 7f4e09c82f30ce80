// Lines a page can cause: a few of a kind each second, then one line with the count of the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bridge/line_limit.hpp"

namespace {

using namespace quenmar::bridge;
using namespace std::chrono_literals;
using Clock = LineLimiter::Clock;

struct FakeClock {
    Clock::time_point now{};
    LineLimiter limiter() {
        return LineLimiter([this] { return now; }, 3);
    }
};

constexpr std::string_view kA = "ipc: çağrı anahtarı uyuşmuyor";
constexpr std::string_view kB = "ipc: yanıt atıldı";

std::vector<std::string> admit_n(LineLimiter& limiter, std::string_view kind, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        for (auto& line : limiter.admit(kind, std::string(kind) + "; " + std::to_string(i))) out.push_back(line);
    return out;
}

TEST(LineLimiter, BurstWritesAFewThenCountsTheRestWhenTheWindowEnds) {
    FakeClock clock;
    LineLimiter limiter = clock.limiter();
    EXPECT_FALSE(limiter.next_due());
    EXPECT_EQ(admit_n(limiter, kA, 1000),
              (std::vector<std::string>{std::string(kA) + "; 0", std::string(kA) + "; 1", std::string(kA) + "; 2"}));
    EXPECT_EQ(limiter.next_due(), Clock::time_point{} + 1s);
    // Within the window nothing is due yet; the burst then stops.
    clock.now += 999ms;
    EXPECT_TRUE(limiter.flush().empty());
    clock.now += 1ms;
    EXPECT_EQ(limiter.flush(), std::vector<std::string>{std::string(kA) + ": son 1 saniyede 997 satır daha yazılmadı"});
    EXPECT_TRUE(limiter.flush().empty());
    EXPECT_FALSE(limiter.next_due());
    // A new window starts with the next line.
    EXPECT_EQ(admit_n(limiter, kA, 2).size(), 2u);
}

TEST(LineLimiter, KindsAreCountedApart) {
    FakeClock clock;
    LineLimiter limiter = clock.limiter();
    EXPECT_EQ(admit_n(limiter, kA, 5).size(), 3u);
    clock.now += 500ms;
    EXPECT_EQ(admit_n(limiter, kB, 4).size(), 3u);
    EXPECT_EQ(limiter.next_due(), Clock::time_point{} + 1s);
    clock.now += 500ms;
    EXPECT_EQ(limiter.flush(), std::vector<std::string>{std::string(kA) + ": son 1 saniyede 2 satır daha yazılmadı"});
    EXPECT_EQ(limiter.next_due(), Clock::time_point{} + 1500ms);
    clock.now += 500ms;
    EXPECT_EQ(limiter.flush(), std::vector<std::string>{std::string(kB) + ": son 1 saniyede 1 satır daha yazılmadı"});
}

// A line that comes after its window ended, before any timer ran, writes the count first.
TEST(LineLimiter, LateLineWritesTheCountBeforeItself) {
    FakeClock clock;
    LineLimiter limiter = clock.limiter();
    admit_n(limiter, kA, 4);
    clock.now += 3s;
    EXPECT_EQ(limiter.admit(kA, "next"),
              (std::vector<std::string>{std::string(kA) + ": son 1 saniyede 1 satır daha yazılmadı", "next"}));
    EXPECT_FALSE(limiter.next_due());
}

// A steady stream: each second its few lines and one count, and every line written or counted.
TEST(LineLimiter, SteadyStreamIsBoundedEachSecond) {
    FakeClock clock;
    LineLimiter limiter = clock.limiter();
    std::size_t plain = 0, summaries = 0, counted = 0;
    auto take = [&](const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            if (line == "line") {
                ++plain;
                continue;
            }
            ++summaries;
            counted += std::stoul(line.substr(line.find("saniyede ") + 9));
        }
    };
    for (int ms = 0; ms < 10000; ++ms) {
        clock.now = Clock::time_point{} + std::chrono::milliseconds(ms);
        take(limiter.admit(kA, "line"));
        take(limiter.flush());
    }
    clock.now += 1s;
    take(limiter.flush());
    EXPECT_EQ(plain, 30u);
    EXPECT_EQ(summaries, 10u);
    EXPECT_EQ(plain + counted, 10000u);
}

}  // namespace
