// The window-state file: its exact bytes, the strict reader, and the load and write around them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fake_window.hpp"
#include "support/files.hpp"
#include "support/unknown_values.hpp"

namespace {

using namespace wstest;
namespace fs = std::filesystem;

// The exact rendering of main_state(): two-space indents, the ten keys in a fixed order and no
// final line break. prev_y sits at the lowest 32-bit value to check that a negative number is
// written out in full.
const char* const kMainFile =
    "{\n"
    "  \"main\": {\n"
    "    \"width\": 1280,\n"
    "    \"height\": 800,\n"
    "    \"x\": -40,\n"
    "    \"y\": 12,\n"
    "    \"prev_x\": 0,\n"
    "    \"prev_y\": -2147483648,\n"
    "    \"maximized\": false,\n"
    "    \"visible\": true,\n"
    "    \"decorated\": true,\n"
    "    \"fullscreen\": true\n"
    "  }\n"
    "}";

// Sets only some fields. Because rendering it must equal kMainFile, the defaults are prev_x 0,
// maximized false, visible true and decorated true.
SavedWindowState main_state() {
    SavedWindowState s;
    s.width = 1280;
    s.height = 800;
    s.x = -40;
    s.y = 12;
    s.prev_y = INT32_MIN;
    s.fullscreen = true;
    return s;
}

TEST(WindowStateFile, WritesTheExactLayout) {
    // An empty map renders as "{}" with no line breaks inside.
    EXPECT_EQ(render_window_states({}), "{}");
    EXPECT_EQ(render_window_states({{"main", main_state()}}), kMainFile);

    SavedWindowState big;
    big.width = UINT32_MAX;
    big.x = INT32_MAX;
    big.maximized = true;
    big.visible = false;
    big.decorated = false;
    const std::string two = render_window_states({{"main", main_state()}, {"b\"\\\n\x01", big}});
    const std::string want_second =
        "  \"b\\\"\\\\\\n\\u0001\": {\n"
        "    \"width\": 4294967295,\n"
        "    \"height\": 0,\n"
        "    \"x\": 2147483647,\n"
        "    \"y\": 0,\n"
        "    \"prev_x\": 0,\n"
        "    \"prev_y\": 0,\n"
        "    \"maximized\": true,\n"
        "    \"visible\": false,\n"
        "    \"decorated\": false,\n"
        "    \"fullscreen\": false\n"
        "  },\n";
    // Labels are joined by "," and a line break; the file ends with "}" and no line break.
    EXPECT_EQ(two, "{\n" + want_second + std::string(kMainFile).substr(2));
    // Round trip: parsing the rendered text gives back both records, including the escaped label.
    auto back = parse_window_states(two);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at("b\"\\\n\x01"), big);
    EXPECT_EQ(back->at("main"), main_state());
}

TEST(WindowStateFile, ReadsBothRecordForms) {
    struct Row {
        const char* why;
        std::string text;
        WindowStateMap want;
    };
    SavedWindowState seven;
    seven.width = 7;
    seven.height = 8;
    seven.x = -1;
    seven.y = 2;
    seven.prev_x = 3;
    seven.prev_y = 4;
    seven.maximized = true;
    seven.visible = false;
    seven.decorated = false;
    seven.fullscreen = true;
    // Every field differs from its default, so a field that is dropped or swapped shows up in the
    // comparison.
    const std::string seven_object =
        R"({"width":7,"height":8,"x":-1,"y":2,"prev_x":3,"prev_y":4,"maximized":true,"visible":false,"decorated":false,"fullscreen":true})";
    // Each row is parsed alone, and a failure message names the row.
    const Row rows[] = {
        {"the written layout", kMainFile, {{"main", main_state()}}},
        {"empty object", " {} \n", {}},
        {"compact object", "{\"w\":" + seven_object + "}", {{"w", seven}}},
        {"ten-element array", R"({"w":[7,8,-1,2,3,4,true,false,false,true]})", {{"w", seven}}},
        {"fields in another order, unknown keys skipped with nested values",
         R"({"w":{"fullscreen":true,"extra":{"a":[1,{"b":null}]},"decorated":false,"visible":false,"maximized":true,)"
         R"("prev_y":4,"prev_x":3,"y":2,"x":-1,"height":8,"width":7,"extra":"again"}})",
         {{"w", seven}}},
        {"a later duplicate label wins", "{\"w\":[1,1,1,1,1,1,false,true,true,false],\"w\":" + seven_object + "}",
         {{"w", seven}}},
        {"range ends", R"({"w":[4294967295,0,-2147483648,2147483647,0,0,false,true,true,false]})",
         {{"w", [] {
               SavedWindowState s;
               s.width = UINT32_MAX;
               s.x = INT32_MIN;
               s.y = INT32_MAX;
               return s;
           }()}}},
        {"whitespace after the object", std::string(kMainFile) + " \r\n\t", {{"main", main_state()}}},
    };
    for (const auto& r : rows) {
        auto got = parse_window_states(r.text);
        ASSERT_TRUE(got) << r.why << ": " << got.error().message;
        EXPECT_EQ(*got, r.want) << r.why;
    }
}

// Inside a record, keys that are not among the ten are skipped whatever they hold.
TEST(WindowStateFile, OtherKeysAreSkippedWhateverTheyHold) {
    const std::string fields =
        R"("width":7,"height":8,"x":-1,"y":2,"prev_x":3,"prev_y":4,"maximized":true,"visible":false,"decorated":false,"fullscreen":true)";
    auto seven = parse_window_states("{\"w\":{" + fields + "}}");
    ASSERT_TRUE(seven) << seven.error().message;
    // Each unknown value is placed both as the first key and after the ten fields, so skipping is
    // checked at the start of a record and after a comma.
    for (const auto& v : quenmar::testing::unknown_values()) {
        for (const std::string& text : {"{\"w\":{\"extra\":" + v.json + "," + fields + "}}",
                                        "{\"w\":{" + fields + ",\"extra\":" + v.json + "}}"}) {
            auto got = parse_window_states(text);
            ASSERT_TRUE(got) << v.why << ": " << got.error().message;
            EXPECT_EQ(*got, *seven) << v.why;
        }
    }
    // Malformed values still reject the file, even under an unknown key, so skipping still checks
    // the syntax.
    for (const auto& v : quenmar::testing::broken_unknown_values())
        EXPECT_FALSE(parse_window_states("{\"w\":{\"extra\":" + v.json + "," + fields + "}}")) << v.why;
}

TEST(WindowStateFile, OneFaultDiscardsTheWholeFile) {
    // Each bad record is tried alone, before this valid record and after it, so a valid neighbour
    // never makes a faulty file acceptable.
    const std::string good = R"("ok":[1,2,3,4,5,6,false,true,true,false])";
    const std::pair<const char*, std::string> rows[] = {
        {"a missing field", R"("w":{"width":1,"height":2,"x":3,"y":4,"prev_x":5,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
        {"one of the ten keys twice", R"("w":{"width":1,"width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
        {"negative width", R"("w":[-1,2,3,4,5,6,false,true,true,false])"},
        {"width beyond 32 bits", R"("w":[4294967296,2,3,4,5,6,false,true,true,false])"},
        {"x beyond 32 bits", R"("w":[1,2,2147483648,4,5,6,false,true,true,false])"},
        {"prev_y below 32 bits", R"("w":[1,2,3,4,5,-2147483649,false,true,true,false])"},
        {"fractional number", R"("w":[1.5,2,3,4,5,6,false,true,true,false])"},
        {"integer written as a fraction", R"("w":[1,2.0,3,4,5,6,false,true,true,false])"},
        {"integer with an exponent", R"("w":[1,2,3e1,4,5,6,false,true,true,false])"},
        {"number as a string", R"("w":[1,"2",3,4,5,6,false,true,true,false])"},
        {"flag as a number", R"("w":[1,2,3,4,5,6,0,true,true,false])"},
        {"null flag", R"("w":[1,2,3,4,5,6,false,null,true,false])"},
        {"number in a flag field", R"("w":[1,2,3,4,5,6,false,true,true,1])"},
        {"nine elements", R"("w":[1,2,3,4,5,6,false,true,true])"},
        {"eleven elements", R"("w":[1,2,3,4,5,6,false,true,true,false,false])"},
        {"a record that is a number", R"("w":5)"},
        {"a record that is null", R"("w":null)"},
    };
    for (const auto& [why, record] : rows) {
        // Three placements: alone, after the good record and before it.
        for (const std::string& text : {"{" + record + "}", "{" + good + "," + record + "}", "{" + record + "," + good + "}"}) {
            EXPECT_FALSE(parse_window_states(text)) << why << ": " << text;
        }
    }
    // Faults in the document as a whole, outside any single record.
    const std::pair<const char*, std::string> documents[] = {
        {"text after the closing brace", std::string(kMainFile) + "x"},
        {"a second object after it", std::string(kMainFile) + "{}"},
        {"a NUL after it", std::string(kMainFile) + '\0'},
        {"a NUL and text after it", std::string(kMainFile) + '\0' + "x"},
        {"a list at the top", "[]"},
        {"a number at the top", "1"},
        {"an empty file", ""},
        {"cut short", std::string(kMainFile).substr(0, 60)},
        {"a label that is not UTF-8", "{\"m\xE9in\":[1,2,3,4,5,6,false,true,true,false]}"},
        {"a lone surrogate in a label", "{\"\\ud800\":[1,2,3,4,5,6,false,true,true,false]}"},
        {"a trailing comma", "{" + good + ",}"},
    };
    for (const auto& [why, text] : documents) EXPECT_FALSE(parse_window_states(text)) << why;
}

// The file name is appended to the folder. A failed folder result passes its message through
// unchanged.
TEST(WindowStateFile, Path) {
    EXPECT_EQ(*window_state_path(std::string("/h/.config/com.quenmar.desktop")),
              "/h/.config/com.quenmar.desktop/.window-state.json");
    auto unknown = window_state_path(fail("unknown path"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown path");
}

class WindowStateDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's with a fresh name, so each test gets its own tree, which
        // TearDown removes.
        char tmpl[] = "/tmp/window-state-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // dir_ does not exist until put or a write creates it.
        dir_ = root_ / "config" / "com.quenmar.desktop";
        file_ = dir_ / ".window-state.json";
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const std::string& text) {
        fs::create_directories(dir_);
        // Binary mode writes the text byte for byte.
        std::ofstream(file_, std::ios::binary) << text;
    }

    fs::path root_, dir_, file_;
};

TEST_F(WindowStateDisk, LoadKeepsAllOrNothing) {
    WindowStateStore store;
    // A missing file counts as success and leaves the cache empty.
    EXPECT_TRUE(store.load(file_.string())) << "a missing file is no error";
    EXPECT_TRUE(store.snapshot().empty()) << "missing file";

    put(kMainFile);
    ASSERT_TRUE(store.load(file_.string()));
    EXPECT_EQ(store.snapshot(), (WindowStateMap{{"main", main_state()}}));

    // A damaged file counts as success, but it empties the cache instead of keeping the earlier
    // contents.
    put(std::string(kMainFile) + ",");
    EXPECT_TRUE(store.load(file_.string())) << "damaged content is silent";
    EXPECT_TRUE(store.snapshot().empty()) << "faulty file";

    put(kMainFile);
    // Without a path the load succeeds and clears the cache, even though a valid file exists.
    EXPECT_TRUE(store.load(fail("unknown path")));
    EXPECT_TRUE(store.snapshot().empty()) << "no path";

    // A folder at the path is an error whose message names the path and the kind of entry it
    // found.
    auto folder = store.load(dir_.string());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, dir_.string() + ": düzenli dosya değil: klasör");
    EXPECT_TRUE(store.snapshot().empty());
}

// A FIFO, a device or an oversized file at the path is named at load and left as it is by the
// write; what an interrupted write left beside the file goes at load.
TEST_F(WindowStateDisk, WhatCannotBeReadIsKept) {
    fs::create_directories(dir_);
    // A leftover beside the target, named with the file's name, a hex suffix and "~". The load is
    // expected to delete it even though the load itself fails.
    const fs::path stale = dir_ / ".window-state.json.00000000deadbeef~";
    std::ofstream(stale) << "{";
    // A FIFO at the path; the load reports that it is not a regular file instead of reading from
    // it.
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    WindowStateStore store;
    auto loaded = store.load(file_.string());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, file_.string() + ": düzenli dosya değil: FIFO");
    EXPECT_FALSE(fs::exists(stale));

    FakeWindow main;
    store.replace_cache({{"main", SavedWindowState{}}});
    // The write refuses while the load has marked the path as unreadable, and it adds a note that
    // such a file is not written over. The FIFO is left in place.
    auto written = store.write_window_states(file_.string(), ALL, finder({&main}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message,
              file_.string() + ": düzenli dosya değil: FIFO; okunamayan dosyanın üzerine yazılmaz");
    EXPECT_TRUE(fs::is_fifo(file_));

    // Readable now, but the read at start said it would not be written over.
    fs::remove(file_);
    put(kMainFile);
    // The refusal comes from the earlier load and is not checked again, so a readable file now at
    // the path stays untouched.
    auto again = store.write_window_states(file_.string(), ALL, finder({&main}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, written.error().message);
    EXPECT_EQ(quenmar::testing::read_file(file_), kMainFile);

    fs::remove(file_);
    // 2 << 20 is 2097152 spaces, which pushes the file past the 1048576-byte limit named in the
    // error. The write then refuses, and the file keeps its size.
    put(std::string(kMainFile) + std::string(2 << 20, ' '));
    EXPECT_EQ(store.load(file_.string()).error().message, file_.string() + ": 1048576 bayttan büyük");
    EXPECT_FALSE(store.write_window_states(file_.string(), ALL, finder({&main})));
    EXPECT_EQ(fs::file_size(file_), std::string(kMainFile).size() + (2 << 20));
}

TEST_F(WindowStateDisk, WriteCreatesTheFolderAndRefreshesLiveWindowsOnly) {
    WindowStateStore store;
    SavedWindowState other;
    other.width = 300;
    other.height = 200;
    other.x = 5;
    // The cache holds two labels, but only "main" gets a live fake below.
    store.replace_cache({{"main", SavedWindowState{}}, {"other", other}});

    FakeWindow main;
    main.size = {1000, 700};
    main.position = {30, 40};
    main.visible = true;
    // With umask 022 the new file should have mode 0644. The old mask is restored right after so
    // that later tests are unaffected.
    const mode_t old_mask = umask(022);
    auto written = store.write_window_states(file_.string(), ALL, finder({&main}));
    umask(old_mask);
    ASSERT_TRUE(written) << written.error().message;

    // The live size and position of main replace its cached zeros. "other" has no live window, so
    // its cached record is written unchanged.
    SavedWindowState want_main;
    want_main.width = 1000;
    want_main.height = 700;
    want_main.x = 30;
    want_main.y = 40;
    const WindowStateMap want{{"main", want_main}, {"other", other}};
    EXPECT_EQ(quenmar::testing::read_file(file_), render_window_states(want));
    EXPECT_EQ(store.snapshot(), want);
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // An existing, longer file is truncated, not left with a tail.
    put(std::string(4096, ' '));
    // With no live windows the cache is written as it stands, replacing the 4096 spaces entirely.
    ASSERT_TRUE(store.write_window_states(file_.string(), ALL, finder({})));
    EXPECT_EQ(quenmar::testing::read_file(file_), render_window_states(want));

    store.replace_cache({});
    ASSERT_TRUE(store.write_window_states(file_.string(), ALL, finder({})));
    // An empty cache writes "{}".
    EXPECT_EQ(quenmar::testing::read_file(file_), "{}");
}

TEST_F(WindowStateDisk, AFailedCaptureWritesNothing) {
    // "old" is not valid JSON, but this store never loaded it, so nothing blocks the write.
    put("old");
    WindowStateStore store;
    store.replace_cache({{"main", SavedWindowState{}}});
    FakeWindow main;
    main.fail = "inner_size";
    // One failing query aborts the whole write: its message comes back unchanged and the old file
    // is kept.
    auto written = store.write_window_states(file_.string(), ALL, finder({&main}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "inner_size failed");
    EXPECT_EQ(quenmar::testing::read_file(file_), "old");

    // A failed path result is passed through as the write's error.
    auto no_path = store.write_window_states(fail("unknown path"), ALL, finder({}));
    ASSERT_FALSE(no_path);
    EXPECT_EQ(no_path.error().message, "unknown path");

    // The folder's place is taken by a file.
    fs::remove_all(dir_);
    // A regular file where the folder should be makes creating the folder, and so the write, fail.
    std::ofstream(dir_) << "x";
    EXPECT_FALSE(store.write_window_states(file_.string(), ALL, finder({})));
}

}  // namespace
