#include <gtest/gtest.h>

#include "updater/announce.hpp"

namespace {

using namespace quenmar::updater;

TEST(PostUpdateAnnouncement, DecisionAndNewState) {
    struct Case {
        const char* name;
        std::optional<State> loaded;
        std::optional<State> written;  // nullopt: the loaded record unchanged
        std::optional<Notice> notice;
    };
    const State fresh{"0.1.5", std::nullopt, std::nullopt};
    const Case cases[] = {
        {"first start", std::nullopt, fresh, std::nullopt},
        {"same version keeps pending fields", State{"0.1.5", "0.1.6", "sonraki"}, std::nullopt, std::nullopt},
        {"installed with notes", State{"0.1.4", "0.1.5", "Hata düzeltmeleri"}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Yenilikler:\n\nHata düzeltmeleri"}},
        {"installed without notes", State{"0.1.4", "0.1.5", std::nullopt}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Uygulama 0.1.5 sürümüne güncellendi."}},
        {"updated by other means", State{"0.1.4", std::nullopt, std::nullopt}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Uygulama 0.1.5 sürümüne güncellendi."}},
        {"pending is another version", State{"0.1.4", "0.1.6", "başka"}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Uygulama 0.1.5 sürümüne güncellendi."}},
        {"empty last seen, pending this one", State{"", "0.1.5", "notlar"}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Yenilikler:\n\nnotlar"}},
        {"pending v0.1.5 is not 0.1.5", State{"0.1.4", "v0.1.5", "notlar"}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Uygulama 0.1.5 sürümüne güncellendi."}},
        {"notes are kept literally", State{"0.1.4", "0.1.5", "%s %% {} \\n"}, fresh,
         Notice{"Quenmar 0.1.5 yüklendi", "Yenilikler:\n\n%s %% {} \\n"}},
    };
    for (const auto& c : cases) {
        Announcement a = decide_announcement("0.1.5", c.loaded);
        EXPECT_EQ(a.new_state, c.written ? *c.written : *c.loaded) << c.name;
        EXPECT_EQ(a.notice, c.notice) << c.name;
    }
}

TEST(PostUpdateAnnouncement, NulInNotesStillShows) {
    EXPECT_EQ(displayable(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(displayable("düz"), "düz");
}

}  // namespace
