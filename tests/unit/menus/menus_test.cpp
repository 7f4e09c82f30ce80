// The shell's own menus: what the user sees in the menu bar and the tray, and what each choice does.
#include <gtest/gtest.h>

#include <map>

#include "menus/menus.hpp"

namespace {

using namespace quenmar;
using namespace quenmar::menus;
using menus::Menu;
using menus::MenuEntry;
using menus::MenuItem;
using menus::Submenu;

std::shared_ptr<MenuItem> apply_update_item() {
    auto item = make_menu_item(kApplyUpdateItem);
    EXPECT_TRUE(item);
    return *item;
}

std::shared_ptr<Submenu> submenu_named(const Menu& m, const std::string& text) {
    for (const auto& e : m.entries)
        if (auto* s = std::get_if<std::shared_ptr<Submenu>>(&e); s && (*s)->text == text) return *s;
    return nullptr;
}

TEST(ShellMenus, ApplicationMenuAsTheUserSeesIt) {
    auto menu = build_application_menu(menus::standard_menu({"Quenmar", "0.1.4"}), apply_update_item());
    ASSERT_TRUE(menu) << menu.error().message;
    const std::vector<std::string> shown = {
        "submenu Edit", "  separator", "  Cut", "  Copy", "  Paste", "  Select All",
        "submenu Window",
        "submenu Help", "  About",
        "submenu Görünüm",
        "  item Geri", "  item İleri", "  separator", "  item Yeniden yükle", "  separator",
        "  item İndirme klasörü…", "  separator", "  item Güncellemeyi uygula (yeniden başlat) [disabled]",
    };
    EXPECT_EQ(menus::displayed_outline(menu->entries), shown);
    // "Tam Ekran" is built, first in Görünüm, but never shown.
    auto view = submenu_named(*menu, "Görünüm");
    ASSERT_TRUE(view);
    auto& first = std::get<menus::StandardEntry>(view->entries.front());
    EXPECT_EQ(first.kind, menus::StandardKind::Fullscreen);
    EXPECT_EQ(first.text, "Tam Ekran");
}

TEST(ShellMenus, AcceleratorsOfTheViewItems) {
    auto menu = build_application_menu(menus::standard_menu({"Quenmar", "0.1.4"}), apply_update_item());
    ASSERT_TRUE(menu);
    std::map<std::string, std::optional<menus::Accelerator>> seen;
    for (const auto& e : submenu_named(*menu, "Görünüm")->entries)
        if (auto* item = std::get_if<std::shared_ptr<MenuItem>>(&e)) seen[(*item)->id()] = (*item)->accelerator();
    using A = menus::Accelerator;
    const std::map<std::string, std::optional<A>> want = {
        {"back", A{"bracketleft", menus::kModCtrl}},
        {"forward", A{"bracketright", menus::kModCtrl}},
        {"reload", A{"r", menus::kModCtrl}},
        {"download-dir", std::nullopt},
        {"apply-update", std::nullopt},
    };
    EXPECT_EQ(seen, want);
}

TEST(ShellMenus, OnlyTheFirstViewSubmenuGoes) {
    Menu standard = menus::standard_menu({"Quenmar", "0.1.4"});
    standard.entries.insert(standard.entries.begin() + 1, menus::make_submenu("View", true, {}));
    standard.entries.push_back(menus::make_submenu("view", true, {}));
    standard.entries.push_back(menus::make_submenu("View", false, {}));
    auto menu = build_application_menu(std::move(standard), apply_update_item());
    ASSERT_TRUE(menu);
    std::vector<std::string> top;
    for (const auto& line : menus::displayed_outline(menu->entries))
        if (line.rfind("submenu ", 0) == 0) top.push_back(line);
    EXPECT_EQ(top, (std::vector<std::string>{"submenu Edit", "submenu Window", "submenu Help", "submenu view",
                                             "submenu View [disabled]", "submenu Görünüm"}));
}

TEST(ShellMenus, TrayMenuAndTheSharedItem) {
    auto item = apply_update_item();
    auto app_menu = build_application_menu(menus::standard_menu({"Quenmar", "0.1.4"}), item);
    auto tray = build_tray_menu(item, quit_entry());
    ASSERT_TRUE(app_menu && tray);
    // Quit "Çıkış" is built last but not shown, so the tray menu ends with a separator.
    EXPECT_EQ(menus::displayed_outline(tray->entries),
              (std::vector<std::string>{"item Quenmar'u Aç", "separator",
                                        "item Güncellemeyi uygula (yeniden başlat) [disabled]", "separator"}));
    auto& quit = std::get<menus::StandardEntry>(tray->entries.back());
    EXPECT_EQ(quit.kind, menus::StandardKind::Quit);
    EXPECT_EQ(quit.text, "Çıkış");
    // Both menus hold the one object: enabling it shows in both.
    item->set_enabled_flag(true);
    auto view = menus::displayed_outline(submenu_named(*app_menu, "Görünüm")->entries);
    EXPECT_EQ(view.back(), "item Güncellemeyi uygula (yeniden başlat)");
    EXPECT_EQ(menus::displayed_outline(tray->entries)[2], "item Güncellemeyi uygula (yeniden başlat)");
}

TEST(ShellMenus, MissingApplyUpdateItemIsAnError) {
    EXPECT_FALSE(build_application_menu(menus::standard_menu({"Quenmar", "0.1.4"}), nullptr));
    EXPECT_FALSE(build_tray_menu(nullptr, quit_entry()));
    EXPECT_FALSE(make_menu_item("no-such-item"));
}

// Records what the handler asked of the shell, in order.
struct FakeActions : MenuActions {
    bool main_window = true;
    bool picker_free = true;
    bool page_ended = false;
    std::optional<std::string> eval_error;
    std::vector<std::string> calls;

    void focus_main_window() override { calls.push_back("focus"); }
    bool try_open_picker() override {
        calls.push_back("try-picker");
        bool won = picker_free;
        picker_free = false;
        return won;
    }
    void open_download_folder_dialog() override { calls.push_back("dialog"); }
    void restart() override { calls.push_back("restart"); }
    bool has_main_window() override {
        calls.push_back("main?");
        return main_window;
    }
    Result<> eval_in_main_window(std::string_view script) override {
        calls.push_back("eval " + std::string(script));
        if (eval_error) return fail(*eval_error);
        return {};
    }
    bool main_page_ended() override { return page_ended; }
    void reload_main_window() override { calls.push_back("reload"); }
    void log(const std::string& line) override { calls.push_back("log " + line); }
};

TEST(MenuHandler, EachIdentifier) {
    struct Row {
        const char* id;
        bool main_window;
        bool picker_free;
        std::optional<std::string> eval_error;
        std::vector<std::string> calls;
        bool page_ended = false;
    };
    const Row rows[] = {
        {"open", true, true, {}, {"focus"}},
        {"open", false, true, {}, {"focus"}},  // focus_main_window itself does nothing without a window
        {"download-dir", true, true, {}, {"try-picker", "dialog"}},
        {"download-dir", false, true, {}, {"try-picker", "dialog"}},
        {"download-dir", true, false, {},
         {"try-picker", "log menü: seçici zaten açık, indirme klasörü isteği atlandı"}},
        {"apply-update", true, true, {}, {"restart"}},
        {"apply-update", false, true, {}, {"restart"}},
        {"back", true, true, {}, {"main?", "eval history.back()"}},
        {"forward", true, true, {}, {"main?", "eval history.forward()"}},
        {"reload", true, true, {}, {"main?", "eval location.reload()"}},
        {"back", false, true, {}, {"main?", "log menü: ana pencere yok (back)"}},
        {"reload", true, true, "web view gone",
         {"main?", "eval location.reload()", "log menü: reload çalıştırılamadı: web view gone"}},
        // Unknown identifiers do nothing while the main window exists, and are reported without it.
        {"mystery", true, true, {}, {"main?"}},
        {"mystery", false, true, {}, {"main?", "log menü: ana pencere yok (mystery)"}},
        {"", false, true, {}, {"main?", "log menü: ana pencere yok ()"}},
        {"Reload", true, true, {}, {"main?"}},
        // After the page's web process ended, reload goes to the engine; the other items stay scripts.
        {"reload", true, true, {}, {"main?", "reload"}, true},
        {"reload", false, true, {}, {"main?", "log menü: ana pencere yok (reload)"}, true},
        {"back", true, true, {}, {"main?", "eval history.back()"}, true},
        {"mystery", true, true, {}, {"main?"}, true},
    };
    for (const auto& row : rows) {
        FakeActions fake;
        fake.main_window = row.main_window;
        fake.picker_free = row.picker_free;
        fake.eval_error = row.eval_error;
        fake.page_ended = row.page_ended;
        dispatch_menu_event(fake, row.id);
        EXPECT_EQ(fake.calls, row.calls) << "id " << row.id << (row.main_window ? " with" : " without")
                                         << " main window";
    }
}

TEST(MenuHandler, SecondFolderRequestWhileTheDialogIsOpen) {
    FakeActions fake;
    dispatch_menu_event(fake, kDownloadDirItem);
    dispatch_menu_event(fake, kDownloadDirItem);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"try-picker", "dialog", "try-picker",
                                                     "log menü: seçici zaten açık, indirme klasörü isteği atlandı"}));
}

}  // namespace
