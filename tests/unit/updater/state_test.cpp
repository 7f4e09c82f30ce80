/*
 * Tests the update state record: serialize_state writes a fixed pretty-printed form, and
 * parse_state reads either that object or a positional array of up to three entries, strictly.
 * load_update_state and save_update_state keep the record in the application's folder inside the
 * data folder. A missing or truncated file reads as no state. A file that is too large or not a
 * regular file is reported as an error, and after that, save refuses to write over it, even once
 * its content becomes readable again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "support/unknown_values.hpp"
#include "updater/state.hpp"

namespace {

using namespace quenmar::updater;
using quenmar::testing::read_file;
using quenmar::testing::TempDir;
using quenmar::testing::write_file;

TEST(UpdateStateFile, WrittenFormIsExact) {
    // Two-space indent, fixed key order, and absent optional fields are left out entirely.
    EXPECT_EQ(serialize_state({"0.1.4", std::nullopt, std::nullopt}), "{\n  \"last_seen_version\": \"0.1.4\"\n}");
    EXPECT_EQ(serialize_state({"0.1.4", "0.1.5", "Yeni"}),
              "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_version\": \"0.1.5\",\n"
              "  \"pending_notes\": \"Yeni\"\n}");
    // An empty last_seen_version is still written.
    EXPECT_EQ(serialize_state({"", "0.1.5", std::nullopt}),
              "{\n  \"last_seen_version\": \"\",\n  \"pending_version\": \"0.1.5\"\n}");
    EXPECT_EQ(serialize_state({"0.1.4", std::nullopt, "only notes"}),
              "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_notes\": \"only notes\"\n}");
}

TEST(UpdateStateFile, StringsAreEscapedOnlyWhereJsonNeedsIt) {
    const std::string notes = std::string("\"q\" \\ /\b\f\n\r\t\x01\x1f\x7f ğüş € 😀") + '\0' + "end";
    EXPECT_EQ(serialize_state({"0.1.4", std::nullopt, notes}),
              "{\n  \"last_seen_version\": \"0.1.4\",\n  \"pending_notes\": "
              "\"\\\"q\\\" \\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f ğüş € 😀\\u0000end\"\n}");
    // Reading the written form back restores the notes, including the embedded NUL.
    auto back = parse_state(serialize_state({"0.1.4", "0.1.5", notes}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pending_notes, notes);
}

// Unknown keys may repeat and may hold anything, even a nested last_seen_version of the wrong
// type, but known keys may appear only once, even with equal values. The array form is positional,
// needs 1 to 3 entries and allows null for pending_version. A BOM, comments, trailing commas,
// invalid UTF-8 even inside a skipped value, and anything after the value, including a NUL, all
// make the read fail.
TEST(UpdateStateFile, ReadingIsStrict) {
    const State only{"0.1.4", std::nullopt, std::nullopt};
    const std::pair<std::string, std::optional<State>> cases[] = {
        {R"({"last_seen_version":"0.1.4"})", only},
        {" \t\r\n{\"last_seen_version\":\"0.1.4\"}\n", only},
        {R"({"last_seen_version":"0.1.4","pending_version":null,"pending_notes":null})", only},
        {R"({"pending_notes":"n","last_seen_version":"0.1.4","pending_version":"0.1.5"})", State{"0.1.4", "0.1.5", "n"}},
        {R"({"last_seen_version":"","other":[1,{"last_seen_version":5}],"other":true})", State{"", {}, {}}},
        {R"({"last_seen_version":"0.1.4","x":{"pending_version":"0.9.9"}})", only},
        {R"(["0.1.4"])", only},
        {R"(["0.1.4",null,"notes"])", State{"0.1.4", std::nullopt, "notes"}},
        {R"(["0.1.4","0.1.5"])", State{"0.1.4", "0.1.5", std::nullopt}},
        {R"({})", std::nullopt},
        {R"({"pending_version":"0.1.5"})", std::nullopt},
        {R"({"last_seen_version":null})", std::nullopt},
        {R"({"last_seen_version":"0.1.4","last_seen_version":"0.1.4"})", std::nullopt},
        {R"({"last_seen_version":"0.1.4","pending_notes":"a","pending_notes":"a"})", std::nullopt},
        {R"({"last_seen_version":14})", std::nullopt},
        {R"({"last_seen_version":"0.1.4","pending_version":{}})", std::nullopt},
        {R"({"last_seen_version":"0.1.4"} x)", std::nullopt},
        {R"({"last_seen_version":"0.1.4"}{})", std::nullopt},
        {R"({"last_seen_version":"0.1.4",})", std::nullopt},
        {"{\"last_seen_version\":\"0.1.4\"} // note", std::nullopt},
        {"\xEF\xBB\xBF{\"last_seen_version\":\"0.1.4\"}", std::nullopt},
        {"{\"last_seen_version\":\"0.1.4\",\"x\":\"\xC3\x28\"}", std::nullopt},
        {"{\"last_seen_version\":\"0.1.4\"}\xFF", std::nullopt},
        {std::string(R"({"last_seen_version":"0.1.4"})") + '\0', std::nullopt},
        {std::string(R"({"last_seen_version":"0.1.4"})") + '\0' + R"({"pending_version":"9.9.9"})", std::nullopt},
        {std::string(R"(["0.1.4"])") + '\0' + "x", std::nullopt},
        {R"([])", std::nullopt},
        {R"(["0.1.4",null,null,null])", std::nullopt},
        {R"([null])", std::nullopt},
        {R"(["0.1.4",5])", std::nullopt},
        {R"(["0.1.4",["0.1.5"]])", std::nullopt},
        {R"("0.1.4")", std::nullopt},
        {"", std::nullopt},
        {R"({"last_seen_version":"0.1.4")", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_state(text), expected) << text;
}

// A pending announcement survives whatever stands under a key the reader does not know.
TEST(UpdateStateFile, OtherKeysAreSkippedWhateverTheyHold) {
    // The same pending record is expected however the unknown key is placed.
    const State pending{"0.1.3", "0.1.4", "Notlar"};
    const std::string known = R"("last_seen_version":"0.1.3","pending_version":"0.1.4","pending_notes":"Notlar")";
    for (const auto& v : quenmar::testing::unknown_values()) {
        // The unknown key is tried both before the known keys and twice after them.
        EXPECT_EQ(parse_state("{\"x\":" + v.json + "," + known + "}"), pending) << v.why;
        EXPECT_EQ(parse_state("{" + known + ",\"x\":" + v.json + ",\"x\":" + v.json + "}"), pending) << v.why;
    }
    // A malformed value under an unknown key still spoils the whole read.
    for (const auto& v : quenmar::testing::broken_unknown_values())
        EXPECT_EQ(parse_state("{\"x\":" + v.json + "," + known + "}"), std::nullopt) << v.why;
}

TEST(UpdateStateFile, SavedIntoTheDataFolderAndReadBack) {
    TempDir dir;
    quenmar::config::FolderEnv env{dir / "deep/data", std::nullopt, dir.path, std::nullopt};
    const std::string path = dir.path + "/deep/data/com.quenmar.desktop/update-state.json";
    // The file is update-state.json inside a folder named by the identifier, under the data
    // folder.
    EXPECT_EQ(*update_state_path("com.quenmar.desktop", env), path);
    // A missing file is not an error, just no state.
    EXPECT_EQ(load_update_state("com.quenmar.desktop", env), std::nullopt);  // no file yet

    const State full{"0.1.4", "0.1.5", "Çok satırlı\nnot"};
    ASSERT_TRUE(save_update_state("com.quenmar.desktop", full, env));
    EXPECT_EQ(read_file(path), serialize_state(full));
    EXPECT_EQ(load_update_state("com.quenmar.desktop", env), full);

    // A shorter record replaces the file whole.
    const State short_one{"0.1.5", std::nullopt, std::nullopt};
    ASSERT_TRUE(save_update_state("com.quenmar.desktop", short_one, env));
    // The file is replaced, not overwritten in place, so no tail of the longer record remains.
    EXPECT_EQ(read_file(path), "{\n  \"last_seen_version\": \"0.1.5\"\n}");

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The file gets the default mode after umask. For example, umask 022 gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(UpdateStateFile, FailuresOfWritingAndReading) {
    TempDir dir;
    // No home folder at all: the path cannot be resolved.
    quenmar::config::FolderEnv nowhere{std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // Saving needs a resolved path and fails, while loading from an unresolved path reads as no
    // state.
    EXPECT_EQ(save_update_state("com.quenmar.desktop", {"0.1.4", {}, {}}, nowhere).error().message, "unknown path");
    EXPECT_EQ(load_update_state("com.quenmar.desktop", nowhere), std::nullopt);

    // The data folder's place is taken by a file.
    write_file(dir / "data", "x");
    quenmar::config::FolderEnv blocked{dir / "data", std::nullopt, dir.path, std::nullopt};
    // The message is the folder path followed by the system's error text.
    EXPECT_EQ(save_update_state("com.quenmar.desktop", {"0.1.4", {}, {}}, blocked).error().message,
              dir / "data" + ": Not a directory");

    // A truncated file reads as no state.
    quenmar::config::FolderEnv env{dir / "ok", std::nullopt, dir.path, std::nullopt};
    ASSERT_TRUE(save_update_state("com.quenmar.desktop", {"0.1.4", "0.1.5", {}}, env));
    const std::string path = *update_state_path("com.quenmar.desktop", env);
    // The first 30 characters leave incomplete JSON, which reads as no state rather than as an
    // error.
    write_file(path, read_file(path).substr(0, 30));
    EXPECT_EQ(load_update_state("com.quenmar.desktop", env), std::nullopt);
}

// What stands at the path and cannot be read is named, and kept: a pending version in it must not
// be lost to a fresh record.
TEST(UpdateStateFile, WhatCannotBeReadIsNotWrittenOver) {
    TempDir dir;
    quenmar::config::FolderEnv env{dir / "data", std::nullopt, dir.path, std::nullopt};
    const std::string path = *update_state_path("com.quenmar.desktop", env);
    ASSERT_TRUE(save_update_state("com.quenmar.desktop", {"0.1.4", "0.1.5", {}}, env));
    // 2 << 20 is 2097152 spaces, which puts the file over the 1048576-byte limit named in the
    // error.
    const std::string big = serialize_state({"0.1.4", "0.1.5", {}}) + std::string(2 << 20, ' ');
    write_file(path, big);
    auto loaded = load_update_state("com.quenmar.desktop", env);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, path + ": 1048576 bayttan büyük");
    // Saving is refused so the pending 0.1.5 in the unreadable file is not lost.
    auto saved = save_update_state("com.quenmar.desktop", {"0.1.4", {}, {}}, env);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, path + ": 1048576 bayttan büyük; okunamayan dosyanın üzerine yazılmaz");
    EXPECT_EQ(read_file(path), big);
    // Readable now, but the read said it would not be written over: the pending version stays.
    write_file(path, serialize_state({"0.1.4", "0.1.5", {}}));
    // The refusal stays in place even though the file is valid again: the same message comes back
    // and the content is left alone.
    EXPECT_EQ(save_update_state("com.quenmar.desktop", {"0.1.4", {}, {}}, env).error().message, saved.error().message);
    EXPECT_EQ(read_file(path), serialize_state({"0.1.4", "0.1.5", {}}));

    ::unlink(path.c_str());
    // A FIFO at the path is named by its kind when loading, and saving leaves it in place as a
    // FIFO.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(load_update_state("com.quenmar.desktop", env).error().message, path + ": düzenli dosya değil: FIFO");
    EXPECT_FALSE(save_update_state("com.quenmar.desktop", {"0.1.4", {}, {}}, env));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
