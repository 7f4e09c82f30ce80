/*
 * Checks the downloads settings record from both ends: serialize_settings writes one exact text,
 * parse_settings reads it back strictly, settings_path picks where the file lives, and
 * save_settings_file and load_settings_file work on real paths. The reader takes an object or a
 * one-element array, and any text it does not accept comes back as std::nullopt rather than as an
 * error. The file tests share the TempDir fixture, so each gets a fresh folder that holds nothing
 * left by another test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "downloads/settings.hpp"
#include "support/files.hpp"
#include "support/unknown_values.hpp"

namespace {

namespace fs = std::filesystem;
using quenmar::downloads::Settings;

using quenmar::testing::read_file;
using quenmar::testing::write_file;

// Gives each file test its own new folder under /tmp and removes it, with everything inside, when
// the test ends.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six trailing X characters in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/q-settings-XXXXXX";
        // An ASSERT in SetUp stops the test before its body runs, so no test works in a folder
        // that was never made.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    // remove_all also takes away nested folders and the FIFO that the file tests leave behind.
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST(DownloadsSettings, WrittenForm) {
    struct Case {
        std::optional<std::string> dir;
        const char* text;
    } cases[] = {
        {std::nullopt, "{}"},
        {"/home/u/Downloads", "{\n  \"download_dir\": \"/home/u/Downloads\"\n}"},
        {"/home/ü/İndirmeler", "{\n  \"download_dir\": \"/home/ü/İndirmeler\"\n}"},
        {"/a\"b\\c", "{\n  \"download_dir\": \"/a\\\"b\\\\c\"\n}"},
        {"/t\tn\nr\rb\bf\f", "{\n  \"download_dir\": \"/t\\tn\\nr\\rb\\bf\\f\"\n}"},
        {std::string("/c\x01\x1f\x7f/"), "{\n  \"download_dir\": \"/c\\u0001\\u001f\x7f/\"\n}"},
        {"", "{\n  \"download_dir\": \"\"\n}"},
    };
    // Each case checks the exact text and also that parse_settings turns that text back into the
    // same record.
    for (const auto& c : cases) {
        auto text = quenmar::downloads::serialize_settings(Settings{c.dir});
        ASSERT_TRUE(text) << c.text;
        EXPECT_EQ(*text, c.text);
        // What is written is read back unchanged.
        EXPECT_EQ(quenmar::downloads::parse_settings(*text), Settings{c.dir}) << c.text;
    }
}

// Each of the three paths is not valid UTF-8, so serialization returns an error with this message
// instead of escaping the bytes.
TEST(DownloadsSettings, PathThatIsNotUtf8CannotBeWritten) {
    for (std::string bad : {std::string("/a\xff"), std::string("/\xc0\xaf"), std::string("/\xed\xa0\x80")}) {
        auto text = quenmar::downloads::serialize_settings(Settings{bad});
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
    }
}

TEST(DownloadsSettings, WhatTheReaderAccepts) {
    const std::optional<Settings> none;  // not accepted: counts as no file
    const Settings empty{};
    const Settings a{"/a"};
    struct Case {
        std::string text;
        std::optional<Settings> want;
    } cases[] = {
        {"{}", empty},
        {"{\"download_dir\": null}", empty},
        {"{\"download_dir\": \"/a\"}", a},
        {" \t\r\n{\"download_dir\":\"/a\"} \r\n\t", a},
        // Other keys are skipped, whatever they hold, wherever they stand.
        {"{\"x\": {\"y\": [1, 2.5e3, {\"download_dir\": 5}]}, \"download_dir\": \"/a\", \"z\": false}", a},
        {"{\"Download_Dir\": \"/a\"}", empty},
        {"{\"download\\u005fdir\": \"/a\"}", a},
        {"{\"download_dir\": \"/a\\\"b\\\\c\\u00e7\\ud83d\\ude00\"}", Settings{"/a\"b\\cç😀"}},
        // The key twice, whatever the values.
        {"{\"download_dir\": \"/a\", \"download_dir\": \"/b\"}", none},
        {"{\"download_dir\": null, \"download_dir\": null}", none},
        // Other kinds of value in the folder's place.
        {"{\"download_dir\": 5}", none},
        {"{\"download_dir\": true}", none},
        {"{\"download_dir\": [\"/a\"]}", none},
        {"{\"download_dir\": {}}", none},
        // The one-element array form.
        {"[\"/a\"]", a},
        {"[null]", empty},
        {"[]", empty},
        {"[\"/a\", \"/b\"]", none},
        {"[5]", none},
        {"[[\"/a\"]]", none},
        {"[{}]", none},
        // Not a record at all.
        {"\"/a\"", none},
        {"null", none},
        {"", none},
        {" \n", none},
        // Anything after the value, and what JSON does not allow.
        {"{\"download_dir\": \"/a\"} x", none},
        {"{\"download_dir\": \"/a\"}{}", none},
        {"{\"download_dir\": \"/a\",}", none},
        {"{/* c */}", none},
        {"{\"download_dir\": \"/a\"}\f", none},
        {"\xEF\xBB\xBF{}", none},
        {std::string("{\"download_dir\": \"/a\"}") + '\0', none},
        {std::string("{}") + '\0' + "{\"download_dir\": \"/b\"}", none},
        {std::string("{\"download_dir\": \"/a\"}") + '\0' + "garbage \xff", none},
        // Strings must be UTF-8 and escapes must pair their surrogates, in skipped values too.
        {"{\"download_dir\": \"/a\xff\"}", none},
        {"{\"x\": \"\xc0\xaf\"}", none},
        {"{\"download_dir\": \"\\ud800\"}", none},
        {"{\"download_dir\": \"/a\"", none},
    };
    // The streamed text names the failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(quenmar::downloads::parse_settings(c.text), c.want) << c.text;
    }
}

// Other keys are skipped whatever they hold; a skipped value that is not JSON is no record.
TEST(DownloadsSettings, OtherKeysAreSkippedWhateverTheyHold) {
    // Each unknown value is tried in two places: before the key, and twice under one repeated key
    // after it. A repeated unknown key is allowed, unlike a repeated download_dir.
    for (const auto& v : quenmar::testing::unknown_values()) {
        for (const std::string& text : {"{\"x\": " + v.json + ", \"download_dir\": \"/a\"}",
                                        "{\"download_dir\": \"/a\", \"x\": " + v.json + ", \"x\": " + v.json + "}"}) {
            EXPECT_EQ(quenmar::downloads::parse_settings(text), Settings{"/a"}) << v.why;
        }
    }
    // A broken skipped value spoils the whole record, even though the folder key after it is well
    // formed.
    for (const auto& v : quenmar::testing::broken_unknown_values())
        EXPECT_EQ(quenmar::downloads::parse_settings("{\"x\": " + v.json + ", \"download_dir\": \"/a\"}"), std::nullopt) << v.why;
}

// When the first FolderEnv field is set, the file goes directly under it. Otherwise it goes under
// the third field plus .local/share. With neither field set there is no path and the error is
// "unknown path". The second and fourth fields stay unset in every case here.
TEST(DownloadsSettings, PathOfTheFile) {
    quenmar::config::FolderEnv env{"/srv/x", std::nullopt, "/home/u", std::nullopt};
    EXPECT_EQ(quenmar::downloads::settings_path("com.quenmar.desktop", env).value(),
              "/srv/x/com.quenmar.desktop/settings.json");
    env = {std::nullopt, std::nullopt, "/home/u", std::nullopt};
    EXPECT_EQ(quenmar::downloads::settings_path("com.quenmar.desktop", env).value(),
              "/home/u/.local/share/com.quenmar.desktop/settings.json");
    env = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    auto none = quenmar::downloads::settings_path("com.quenmar.desktop", env);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "unknown path");
}

using DownloadsSettingsFile = TempDir;

// The folders share and com.quenmar.desktop do not exist yet, so save has to create the missing
// parents before it writes.
TEST_F(DownloadsSettingsFile, SaveCreatesTheFoldersAndReplacesTheWholeFile) {
    const fs::path file = root / "share" / "com.quenmar.desktop" / "settings.json";
    ASSERT_TRUE(quenmar::downloads::save_settings_file(file, Settings{"/home/u/İndir"}));
    EXPECT_EQ(read_file(file), "{\n  \"download_dir\": \"/home/u/İndir\"\n}");
    EXPECT_EQ(quenmar::downloads::load_settings_file(file), Settings{"/home/u/İndir"});

    // A further key is read past, and the next save drops it.
    write_file(file, "{\"download_dir\": \"/x\", \"theme\": \"dark\", \"n\": [1, 2]}");
    // The extra keys theme and n are read past, and only the folder is taken.
    EXPECT_EQ(quenmar::downloads::load_settings_file(file), Settings{"/x"});
    // Saving writes the record alone, so the keys that were only read past are not kept.
    ASSERT_TRUE(quenmar::downloads::save_settings_file(file, Settings{"/y"}));
    EXPECT_EQ(read_file(file), "{\n  \"download_dir\": \"/y\"\n}");

    // A shorter record truncates what was there.
    ASSERT_TRUE(quenmar::downloads::save_settings_file(file, Settings{}));
    // "{}" is shorter than the text before it, so anything left of the old text would show up
    // here; the file must be cut to the new length.
    EXPECT_EQ(read_file(file), "{}");
}

// A missing file and a file whose text is not accepted both give std::nullopt, not an error. A
// real error is kept for paths that cannot be read, as the next test shows.
TEST_F(DownloadsSettingsFile, MissingAndDamagedFilesCountAsNone) {
    EXPECT_EQ(quenmar::downloads::load_settings_file(root / "missing.json"), std::nullopt);
    // The byte after the slash is not valid UTF-8 on its own, so the parse refuses the text.
    write_file(root / "latin1.json", "{\"download_dir\": \"/\xe7\"}");
    EXPECT_EQ(quenmar::downloads::load_settings_file(root / "latin1.json"), std::nullopt);
}

// Something at the path that cannot be read is named and never written over.
TEST_F(DownloadsSettingsFile, WhatCannotBeReadIsKept) {
    const fs::path fifo = root / "settings.json";
    // Under POSIX, a blocking open of a FIFO for reading waits for a writer, so this test only
    // finishes if load does not wait on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto loaded = quenmar::downloads::load_settings_file(fifo);
    ASSERT_FALSE(loaded);
    // The error gives the path first and then the kind of thing found there.
    EXPECT_EQ(loaded.error().message, fifo.string() + ": düzenli dosya değil: FIFO");
    auto saved = quenmar::downloads::save_settings_file(fifo, Settings{"/a"});
    ASSERT_FALSE(saved);
    // Save reports the same read error with a refusal added, and writes nothing.
    EXPECT_EQ(saved.error().message, fifo.string() + ": düzenli dosya değil: FIFO; okunamayan dosyanın üzerine yazılmaz");
    // The FIFO is still there, so save neither replaced it nor removed it.
    EXPECT_TRUE(fs::is_fifo(fifo));
    // Readable now, but the read said it would not be written over.
    fs::remove(fifo);
    // A regular file now stands at the path and could be read.
    write_file(fifo, "{\"download_dir\": \"/b\"}");
    // Save still refuses with the earlier message, so the refusal is kept from one call to the
    // next and does not depend on what is at the path now.
    EXPECT_EQ(quenmar::downloads::save_settings_file(fifo, Settings{"/a"}).error().message, saved.error().message);
    EXPECT_EQ(read_file(fifo), "{\"download_dir\": \"/b\"}");

    // A folder at the file's path counts as unreadable, so load returns an error and not
    // std::nullopt.
    fs::create_directory(root / "dir.json");
    EXPECT_FALSE(quenmar::downloads::load_settings_file(root / "dir.json"));
}

TEST_F(DownloadsSettingsFile, SaveErrors) {
    // A regular file where the folder should be.
    write_file(root / "share", "x");
    // The regular file share blocks creating the folders under it.
    auto blocked = quenmar::downloads::save_settings_file(root / "share" / "app" / "settings.json", Settings{"/a"});
    ASSERT_FALSE(blocked);
    // The message names the part of the path that is in the way, followed by the system's text for
    // the error.
    EXPECT_EQ(blocked.error().message, (root / "share").string() + ": Not a directory") << "the line names the path";
    // A folder where the file should be.
    fs::create_directories(root / "app" / "settings.json");
    // A folder named settings.json blocks the write itself, after the parents already exist.
    EXPECT_FALSE(quenmar::downloads::save_settings_file(root / "app" / "settings.json", Settings{"/a"}));
    // The folder is made before the record is serialized; a bad path writes no file.
    const fs::path file = root / "new" / "settings.json";
    // The path is not valid UTF-8, so serialization fails after the folders are made.
    auto bad = quenmar::downloads::save_settings_file(file, Settings{std::string("/\xff")});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
    // The folder new is left behind, which shows the folders are created before serialization.
    EXPECT_TRUE(fs::is_directory(root / "new"));
    // No file, not even an empty one, is left at the path.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
