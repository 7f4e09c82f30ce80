// The menu layer's data: accelerators, mnemonic marks, the standard entries and what GTK shows.
#include <gtest/gtest.h>

#include "menus/menu_model.hpp"

namespace {

using namespace quenmar::menus;

// Modifier names ignore case, and CmdOrCtrl and CommandOrControl both mean Ctrl. Keys become GTK
// key names: letters lower case, symbols spelled out, and Enter becomes Return. In Ctrl++ the last
// plus is the key.
TEST(MenuAccelerator, ParsesKeysAndModifiers) {
    const std::tuple<const char*, const char*, unsigned> rows[] = {
        {"CmdOrCtrl+[", "bracketleft", kModCtrl},
        {"CmdOrCtrl+]", "bracketright", kModCtrl},
        {"CmdOrCtrl+R", "r", kModCtrl},
        {"ctrl+shift+r", "r", kModCtrl | kModShift},
        {"Alt+F4", "F4", kModAlt},
        {"Shift+Super+F12", "F12", kModShift | kModSuper},
        {"CommandOrControl+Plus", "plus", kModCtrl},
        {"Ctrl++", "plus", kModCtrl},
        {"Ctrl+-", "minus", kModCtrl},
        {"Ctrl+Space", "space", kModCtrl},
        {"Control+PageDown", "Page_Down", kModCtrl},
        {"Ctrl+Enter", "Return", kModCtrl},
        {"Escape", "Escape", 0},
        {"7", "7", 0},
    };
    for (const auto& [text, key, mods] : rows) {
        auto parsed = parse_accelerator(text);
        // gtest evaluates the streamed text only when the assertion fails, so error() is called
        // only on a failed parse.
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, (Accelerator{key, mods})) << text;
    }
}

TEST(MenuAccelerator, RejectsWhatIsNoShortcut) {
    // Refused inputs are an empty text, a missing key, an unknown modifier, function keys outside
    // F1 to F24, a non-ASCII letter, an unknown key name and an empty modifier.
    for (const char* text : {"", "Ctrl+", "Hyper+R", "Ctrl+F25", "Ctrl+F0", "Ctrl+Fx", "Ctrl+ä", "Ctrl+Nope", "+R"}) {
        auto parsed = parse_accelerator(text);
        EXPECT_FALSE(parsed) << text << " parsed as " << (parsed ? parsed->key : "");
    }
    // MenuItem::create fails when its accelerator does not parse, and the message quotes the text
    // it was given.
    auto item = MenuItem::create("x", "X", true, "Ctrl+Hyper");
    ASSERT_FALSE(item);
    EXPECT_NE(item.error().message.find("Ctrl+Hyper"), std::string::npos) << item.error().message;
}

TEST(MenuMnemonic, AmpersandBecomesUnderscore) {
    // & marks the mnemonic and becomes _, && is a literal ampersand, and an _ that is already
    // there is doubled so it is not taken as a mark. So &&&x gives & from the first pair and _x
    // from the rest, which is &_x.
    const std::tuple<const char*, const char*, const char*> rows[] = {
        // text, GTK form, shown text
        {"Cu&t", "Cu_t", "Cut"},
        {"Select &All", "Select _All", "Select All"},
        {"Salt && pepper", "Salt & pepper", "Salt & pepper"},
        {"snake_case", "snake__case", "snake_case"},
        {"&&&x", "&_x", "&x"},
        {"İndirme klasörü…", "İndirme klasörü…", "İndirme klasörü…"},
        {"trailing&", "trailing_", "trailing"},
    };
    for (const auto& [text, gtk, shown] : rows) {
        EXPECT_EQ(gtk_mnemonic(text), gtk) << text;
        EXPECT_EQ(without_mnemonic(text), shown) << text;
    }
}

// Only Cut, Copy, Paste and Select All carry Ctrl accelerators. Undo, Redo, the window entries,
// Fullscreen and Quit exist but are not displayed.
TEST(MenuStandardEntries, TextsAcceleratorsAndDisplay) {
    struct Row {
        StandardKind kind;
        const char* text;
        std::optional<Accelerator> accel;
        bool shown;
    };
    const Row rows[] = {
        {StandardKind::Separator, "", std::nullopt, true},
        {StandardKind::Cut, "Cu&t", Accelerator{"x", kModCtrl}, true},
        {StandardKind::Copy, "&Copy", Accelerator{"c", kModCtrl}, true},
        {StandardKind::Paste, "&Paste", Accelerator{"v", kModCtrl}, true},
        {StandardKind::SelectAll, "Select &All", Accelerator{"a", kModCtrl}, true},
        {StandardKind::About, "&About", std::nullopt, true},
        {StandardKind::Undo, "Undo", std::nullopt, false},
        {StandardKind::Redo, "Redo", std::nullopt, false},
        {StandardKind::Minimize, "&Minimize", std::nullopt, false},
        {StandardKind::Maximize, "Ma&ximize", std::nullopt, false},
        {StandardKind::CloseWindow, "C&lose Window", std::nullopt, false},
    };
    for (const auto& row : rows) {
        StandardEntry e = standard_entry(row.kind);
        EXPECT_EQ(e.text, row.text);
        EXPECT_EQ(e.accelerator, row.accel) << row.text;
        EXPECT_EQ(displayed(row.kind), row.shown) << row.text;
    }
    EXPECT_FALSE(displayed(StandardKind::Fullscreen));
    EXPECT_FALSE(displayed(StandardKind::Quit));
    // The second argument replaces the standard text.
    EXPECT_EQ(standard_entry(StandardKind::Quit, "Çıkış").text, "Çıkış");
}

TEST(MenuStandardMenu, BuiltAndShown) {
    // The AboutInfo given to standard_menu ends up in the About entry under Help.
    Menu m = standard_menu({"Quenmar", "0.1.4"});
    // As built: Edit, Window, Help with every standard entry.
    ASSERT_EQ(m.entries.size(), 3u);
    const char* names[] = {"Edit", "Window", "Help"};
    // Edit holds Undo, Redo, a separator and the four clipboard entries; Window holds Minimize,
    // Maximize and Close Window; Help holds About.
    const std::size_t sizes[] = {7, 3, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        auto sub = std::get<std::shared_ptr<Submenu>>(m.entries[i]);
        EXPECT_EQ(sub->text, names[i]);
        EXPECT_EQ(sub->entries.size(), sizes[i]) << names[i];
    }
    auto help = std::get<std::shared_ptr<Submenu>>(m.entries[2]);
    auto about = std::get<StandardEntry>(help->entries[0]);
    EXPECT_EQ(about.kind, StandardKind::About);
    EXPECT_EQ(about.about, (AboutInfo{"Quenmar", "0.1.4"}));
    // As shown: Undo and Redo left out, so Edit begins with its separator; Window is empty.
    const std::vector<std::string> shown = {
        "submenu Edit", "  separator", "  Cut", "  Copy", "  Paste", "  Select All",
        "submenu Window", "submenu Help", "  About",
    };
    // Each nesting level indents by two spaces, and the Window submenu still shows its heading
    // even though none of its entries is displayed.
    EXPECT_EQ(displayed_outline(m.entries), shown);
}

TEST(MenuItemObject, OneObjectInTwoMenus) {
    // create returns a shared handle, so placing it in a submenu and in a menu puts the same
    // object in both.
    auto item = MenuItem::create("apply-update", "Güncelle", false, std::nullopt);
    ASSERT_TRUE(item);
    Menu a, b;
    a.entries.push_back(make_submenu("Görünüm", true, {*item}));
    b.entries.push_back(*item);
    EXPECT_EQ(displayed_outline(a.entries), (std::vector<std::string>{"submenu Görünüm", "  item Güncelle [disabled]"}));
    EXPECT_EQ(displayed_outline(b.entries), (std::vector<std::string>{"item Güncelle [disabled]"}));
    (*item)->set_enabled_flag(true);
    EXPECT_EQ(displayed_outline(a.entries), (std::vector<std::string>{"submenu Görünüm", "  item Güncelle"}));
    EXPECT_EQ(displayed_outline(b.entries), (std::vector<std::string>{"item Güncelle"}));
}

}  // namespace
