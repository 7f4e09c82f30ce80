/*
 * Drives the download decisions against a fake desktop. download_requested either places a file in
 * the configured folder under a reserved free name, or cancels the download and opens one folder
 * dialog. download_finished later reveals, notifies or logs, depending on what the Downloads
 * record holds for the address. That record carries state between the calls (the picker-open flag,
 * pending destinations and cancelled addresses), and the first finish for an address consumes its
 * entry.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "downloads/decisions.hpp"

namespace {

namespace dl = quenmar::downloads;
using quenmar::Error;
using quenmar::Result;

constexpr const char* kUrl = "https://app.quenmar.com/files/report.pdf";
constexpr const char* kUrl2 = "https://app.quenmar.com/files/other.zip";

// The desktop as the handler sees it; records what the handler does to it.
struct FakeEnv final : dl::HandlerEnv {
    // An empty optional plays a missing settings file.
    std::optional<dl::Settings> settings;
    std::set<std::string> dirs;      // folders (after following links)
    std::set<std::string> existing;  // entries that exist; a reserved name is added
    std::optional<Error> canonical_error, reveal_error;

    int dialogs = 0;
    std::vector<std::string> revealed, lines;
    std::vector<std::pair<std::string, std::string>> notes;

    std::optional<dl::Settings> load_settings() override { return settings; }
    // A name is taken when it exists or is a folder, judged on the path cut at its NUL. Otherwise
    // it is added to existing, so later requests see it as taken.
    dl::Reservation reserve_file(const std::string& p) override {
        if (existing.contains(os_path(p)) || dirs.contains(os_path(p))) return dl::Reservation::Taken;
        existing.insert(p);
        return dl::Reservation::Reserved;
    }
    bool is_directory(const std::string& p) override { return dirs.contains(os_path(p)); }
    // What the system calls see of a path: it ends at the first NUL.
    static std::string os_path(const std::string& p) { return p.substr(0, p.find('\0')); }
    void open_folder_dialog() override { ++dialogs; }
    // The "/canon" prefix marks a resolved path, so tests can tell that reveal received the
    // canonical form.
    Result<std::string> canonical_path(const std::string& p) override {
        if (canonical_error) return std::unexpected(*canonical_error);
        return "/canon" + p;
    }
    Result<> reveal(const std::string& p) override {
        revealed.push_back(p);
        if (reveal_error) return std::unexpected(*reveal_error);
        return {};
    }
    void notify(const std::string& title, const std::string& body) override { notes.emplace_back(title, body); }
    void log(const std::string& line) override { lines.push_back(line); }
};

struct WithFolder : ::testing::Test {
    void SetUp() override {
        env.settings = dl::Settings{"/dl"};
        env.dirs = {"/dl"};
    }
    // The proposal is copied, then updated in place by download_requested, so the returned string
    // is the chosen destination. The request must succeed.
    std::string request(const std::string& url, std::string proposal) {
        EXPECT_TRUE(dl::download_requested(downloads, env, url, proposal));
        return proposal;
    }
    dl::Downloads downloads;
    FakeEnv env;
};

TEST_F(WithFolder, FileGoesIntoTheFolderUnderAFreeName) {
    env.existing = {"/dl/report.pdf"};
    // The proposal's folder (the user's downloads folder) is not used, its file name is.
    EXPECT_EQ(request(kUrl, "/home/u/Downloads/report.pdf"), "/dl/report (2).pdf");
    EXPECT_EQ(env.dialogs, 0);
    EXPECT_FALSE(downloads.picker_open());
    EXPECT_TRUE(env.lines.empty());

    // A successful finish reveals the canonical path and sends one notification whose body is the
    // bare file name.
    dl::download_finished(downloads, env, kUrl, "/dl/report (2).pdf", true);
    EXPECT_EQ(env.revealed, std::vector<std::string>{"/canon/dl/report (2).pdf"});
    ASSERT_EQ(env.notes.size(), 1u);
    EXPECT_EQ(env.notes[0], std::make_pair(std::string("İndirildi"), std::string("report (2).pdf")));
    EXPECT_TRUE(env.lines.empty());
}

TEST_F(WithFolder, ProposalsWithoutAPlainName) {
    // When the proposal has no usable last component (empty, "..", "/") or its name is not valid
    // UTF-8, the fallback name indirme is used and numbered like any other.
    struct Case {
        std::string proposal;
        std::set<std::string> existing;
        const char* want;
    } cases[] = {
        {"", {}, "/dl/indirme"},
        {"/home/u/Downloads/..", {"/dl/indirme"}, "/dl/indirme (2)"},
        {"/", {"/dl/indirme", "/dl/indirme (2)"}, "/dl/indirme (3)"},
        {std::string("/home/u/Downloads/r\xe9sum\xe9.pdf"), {}, "/dl/indirme"},
        // Only the last component counts, so no proposal leads out of the folder.
        {"/home/u/Downloads/../../etc/passwd", {}, "/dl/passwd"},
        {"/home/u/Downloads/report (1).pdf", {}, "/dl/report (1).pdf"},
    };
    for (const auto& c : cases) {
        // Resetting the set also drops names the previous case reserved, so the cases do not see
        // one another.
        env.existing = c.existing;
        EXPECT_EQ(request(kUrl, c.proposal), c.want) << c.proposal;
    }
}

TEST_F(WithFolder, DownloadsOfOneNameRequestedTogetherGetDistinctNames) {
    // Neither has written a byte when the next is asked: the reservation alone tells them apart.
    const std::string a = request(kUrl, "/home/u/Downloads/report.pdf");
    const std::string b = request(kUrl2, "/home/u/Downloads/report.pdf");
    const std::string c = request("https://app.quenmar.com/third", "/home/u/Downloads/report.pdf");
    // Each reservation adds to env.existing, so the second and third searches skip names already
    // handed out.
    EXPECT_EQ(a, "/dl/report.pdf");
    EXPECT_EQ(b, "/dl/report (2).pdf");
    EXPECT_EQ(c, "/dl/report (3).pdf");
}

TEST_F(WithFolder, OverlongServerNameIsShortened) {
    // The stem is longer than a name may be, so it is cut to leave room for the four bytes of
    // ".pdf".
    const std::string stem(300, 'r');
    const std::size_t room = dl::kMaxNameBytes - 4;
    EXPECT_EQ(request(kUrl, "/home/u/Downloads/" + stem + ".pdf"), "/dl/" + stem.substr(0, room) + ".pdf");
    // The first name is now reserved. " (2)" needs four more bytes, so the stem shrinks to room -
    // 4.
    EXPECT_EQ(request(kUrl2, "/home/u/Downloads/" + stem + ".pdf"), "/dl/" + stem.substr(0, room - 4) + " (2).pdf");
}

TEST_F(WithFolder, EveryNameTakenFailsTheDownloadAloud) {
    // Fills every candidate the search may try, from the bare name through " (kNameCandidates)",
    // so no name is left.
    env.existing.insert("/dl/report.pdf");
    for (std::uint32_t n = 2; n <= dl::kNameCandidates; ++n)
        env.existing.insert("/dl/report (" + std::to_string(n) + ").pdf");
    std::string destination = "/home/u/Downloads/report.pdf";
    // With no free name the request fails, and no dialog is opened.
    EXPECT_FALSE(dl::download_requested(downloads, env, kUrl, destination));
    EXPECT_EQ(env.dialogs, 0);
    EXPECT_FALSE(downloads.picker_open());
    // The engine reports the cancelled download as failed: its line and its notification.
    dl::download_finished(downloads, env, kUrl, std::nullopt, false);
    EXPECT_EQ(env.lines, std::vector<std::string>{std::string("indirme başarısız: ") + kUrl});
    EXPECT_EQ(env.notes, (std::vector<std::pair<std::string, std::string>>{{"İndirilemedi", "report.pdf"}}));

    // A name freed within the bound is found again.
    env.existing.erase("/dl/report (4000).pdf");
    // Only the erased candidate is free, so the search walks up to it. This relies on
    // kNameCandidates being at least 4000.
    EXPECT_EQ(request(kUrl, "/home/u/Downloads/report.pdf"), "/dl/report (4000).pdf");
}

TEST_F(WithFolder, FinishedWithoutPathUsesTheRecordedDestination) {
    // The first request reserved /dl/report.pdf. Keeping only that name means the repeat request
    // gets report (2).pdf.
    request(kUrl, "/home/u/Downloads/report.pdf");
    env.existing = {"/dl/report.pdf"};
    // The same address asked again replaces the first entry.
    request(kUrl, "/home/u/Downloads/report.pdf");
    // With no path given, the destination recorded by the latest request for the address is used.
    dl::download_finished(downloads, env, kUrl, std::nullopt, true);
    EXPECT_EQ(env.revealed, std::vector<std::string>{"/canon/dl/report (2).pdf"});
    EXPECT_EQ(env.notes.at(0).second, "report (2).pdf");
    // The entry was taken: a second event for the address finds nothing.
    dl::download_finished(downloads, env, kUrl, std::nullopt, true);
    EXPECT_EQ(env.revealed.size(), 1u);
    EXPECT_EQ(env.notes.size(), 1u);
    EXPECT_TRUE(env.lines.empty());
}

TEST_F(WithFolder, FailingRevealStillNotifies) {
    struct Case {
        std::optional<Error> canonical, reveal;
        const char* line;
    } cases[] = {
        {Error{"No such file or directory"}, std::nullopt, "indirme: Finder/Gezgin'de gösterilemedi: No such file or directory"},
        {std::nullopt, Error{"The name is not activatable"}, "indirme: Finder/Gezgin'de gösterilemedi: The name is not activatable"},
    };
    for (const auto& c : cases) {
        // A fresh environment per case keeps logged lines apart. The finish passes its own path,
        // so no record is needed.
        FakeEnv e;
        e.canonical_error = c.canonical;
        e.reveal_error = c.reveal;
        dl::download_finished(downloads, e, kUrl, "/dl/report.pdf", true);
        // A failure in either resolving or revealing gives one line with the error's message, and
        // the notification is still sent.
        EXPECT_EQ(e.lines, std::vector<std::string>{c.line});
        ASSERT_EQ(e.notes.size(), 1u);
        EXPECT_EQ(e.notes[0].first, "İndirildi");
    }
}

TEST_F(WithFolder, FailedDownloads) {
    // Known destination (from the record): a line and a notification with the file name.
    request(kUrl, "/home/u/Downloads/report.pdf");
    // A failure with no path reveals nothing, but takes the file name from the recorded
    // destination.
    dl::download_finished(downloads, env, kUrl, std::nullopt, false);
    EXPECT_EQ(env.lines, std::vector<std::string>{std::string("indirme başarısız: ") + kUrl});
    EXPECT_EQ(env.notes, (std::vector<std::pair<std::string, std::string>>{{"İndirilemedi", "report.pdf"}}));
    EXPECT_TRUE(env.revealed.empty());

    // No known destination: nothing at all.
    FakeEnv quiet;
    // The fixture's record was already consumed for kUrl, and kUrl2 was never requested, so no
    // entry exists.
    dl::download_finished(downloads, quiet, kUrl2, std::nullopt, false);
    EXPECT_TRUE(quiet.lines.empty());
    EXPECT_TRUE(quiet.notes.empty());

    // A name that is not UTF-8: the body falls back to "dosya" on success, to the address on failure.
    FakeEnv latin;
    const std::string bad = "/dl/r\xe9sum\xe9.pdf";
    // The same address finishes twice here because both calls pass the path and no record is
    // consulted.
    dl::download_finished(downloads, latin, kUrl, bad, true);
    dl::download_finished(downloads, latin, kUrl, bad, false);
    EXPECT_EQ(latin.notes, (std::vector<std::pair<std::string, std::string>>{{"İndirildi", "dosya"},
                                                                             {"İndirilemedi", kUrl}}));
}

// Every case counts as having no folder: the request returns false, leaves the proposal untouched,
// opens exactly one dialog and leaves the picker flag set.
TEST(WithoutFolder, WhatCountsAsNoFolder) {
    struct Case {
        const char* what;
        std::optional<dl::Settings> settings;
        std::set<std::string> dirs;
    } cases[] = {
        {"no settings file", std::nullopt, {"/dl"}},
        {"no download_dir", dl::Settings{}, {"/dl"}},
        {"not a folder (missing, a file, a dangling link)", dl::Settings{"/dl"}, {}},
        // The system calls would cut it at the NUL and find the folder "/dl".
        {"a NUL in the path", dl::Settings{std::string("/dl\0x", 5)}, {"/dl"}},
        {"a relative path", dl::Settings{"dl"}, {"dl"}},
        {"an empty path", dl::Settings{""}, {""}},
    };
    // In the relative and empty cases, dirs holds those exact strings, so the rejection comes from
    // the path's form and not from the folder check.
    for (const auto& c : cases) {
        // A fresh record per case is needed, since the picker stays open after each case.
        dl::Downloads downloads;
        FakeEnv env;
        env.settings = c.settings;
        env.dirs = c.dirs;
        std::string destination = "/home/u/Downloads/report.pdf";
        EXPECT_FALSE(dl::download_requested(downloads, env, kUrl, destination)) << c.what;
        EXPECT_EQ(destination, "/home/u/Downloads/report.pdf") << c.what;
        EXPECT_EQ(env.dialogs, 1) << c.what;
        EXPECT_TRUE(downloads.picker_open()) << c.what;
    }
}

TEST(WithoutFolder, OneDialogAndSilentCancellations) {
    dl::Downloads downloads;
    FakeEnv env;
    std::string d1 = "/home/u/Downloads/report.pdf", d2 = "/home/u/Downloads/other.zip";
    // The first cancellation opens the dialog silently, with no log line.
    EXPECT_FALSE(dl::download_requested(downloads, env, kUrl, d1));
    EXPECT_EQ(env.dialogs, 1);
    EXPECT_TRUE(env.lines.empty());

    // While the dialog is open: cancelled without a dialog.
    EXPECT_FALSE(dl::download_requested(downloads, env, kUrl2, d2));
    EXPECT_EQ(env.dialogs, 1);
    EXPECT_EQ(env.lines, std::vector<std::string>{std::string("indirme: seçici zaten açık, atlandı: ") + kUrl2});

    // The engine reports both cancellations as failures: one quiet line each, no notification.
    env.lines.clear();
    dl::download_finished(downloads, env, kUrl, std::nullopt, false);
    dl::download_finished(downloads, env, kUrl2, std::nullopt, false);
    EXPECT_EQ(env.lines, (std::vector<std::string>{
                             std::string("indirme: klasör seçimi için iptal edildi (sessiz): ") + kUrl,
                             std::string("indirme: klasör seçimi için iptal edildi (sessiz): ") + kUrl2}));
    EXPECT_TRUE(env.notes.empty());

    // The entry is gone after its failure: a later failure of the same address is not silent for
    // that reason (it has no known path either, so nothing is said at all).
    env.lines.clear();
    dl::download_finished(downloads, env, kUrl, std::nullopt, false);
    EXPECT_TRUE(env.lines.empty());
}

TEST(WithoutFolder, CancelledEntryWinsOverAnOlderDestination) {
    // Requested once with a folder, then again after the folder disappeared.
    dl::Downloads downloads;
    FakeEnv env;
    env.settings = dl::Settings{"/dl"};
    env.dirs = {"/dl"};
    std::string d = "/home/u/Downloads/report.pdf";
    ASSERT_TRUE(dl::download_requested(downloads, env, kUrl, d));
    env.dirs.clear();
    d = "/home/u/Downloads/report.pdf";
    // The second request cancels and opens the dialog. Its cancelled mark outranks the pending
    // destination left by the first request, so the failure stays silent.
    ASSERT_FALSE(dl::download_requested(downloads, env, kUrl, d));
    dl::download_finished(downloads, env, kUrl, std::nullopt, false);
    EXPECT_EQ(env.lines, std::vector<std::string>{std::string("indirme: klasör seçimi için iptal edildi (sessiz): ") + kUrl});
    EXPECT_TRUE(env.notes.empty());
}

TEST(DownloadsRecord, PickerFlagAndTables) {
    dl::Downloads downloads;
    // try_open_picker succeeds only while the flag is clear, and then sets it. close_picker clears
    // it.
    EXPECT_TRUE(downloads.try_open_picker());
    EXPECT_FALSE(downloads.try_open_picker());  // whoever comes second, handler or menu
    downloads.close_picker();
    EXPECT_TRUE(downloads.try_open_picker());

    // Cancelled addresses form a set: adding twice still allows only one take.
    downloads.add_cancelled(kUrl);
    downloads.add_cancelled(kUrl);
    EXPECT_TRUE(downloads.take_cancelled(kUrl));
    EXPECT_FALSE(downloads.take_cancelled(kUrl));

    // A second set_pending for an address overwrites the first, and take_pending removes the
    // entry.
    downloads.set_pending(kUrl, "/a");
    downloads.set_pending(kUrl, "/b");
    EXPECT_EQ(downloads.take_pending(kUrl), "/b");
    EXPECT_EQ(downloads.take_pending(kUrl), std::nullopt);
}

// The dialog's answer, as the wait thread handles it.
struct FakePick final : dl::PickEnv {
    dl::Downloads* downloads = nullptr;
    std::optional<Error> save_error;
    std::vector<dl::Settings> saved;
    // Records the picker flag at each save, to check that it was cleared before the answer is
    // handled.
    std::vector<bool> picker_when_saved;
    int restarts = 0;
    std::vector<std::string> lines;

    Result<> save_settings(const dl::Settings& s) override {
        picker_when_saved.push_back(downloads->picker_open());
        saved.push_back(s);
        if (save_error) return std::unexpected(*save_error);
        return {};
    }
    void restart_download() override { ++restarts; }
    void log(const std::string& line) override { lines.push_back(line); }
};

TEST(FolderPick, Answers) {
    // A local pick is saved. The download restarts only through finish_folder_pick_and_restart,
    // and only when the save succeeded. A cancelled dialog saves nothing, a remote location is
    // logged and not saved, and a failed save is logged without a restart.
    struct Case {
        const char* what;
        std::optional<dl::PickedFolder> answer;
        bool restart;
        std::optional<Error> save_error;
        int saves, restarts;
        std::vector<std::string> lines;
    } cases[] = {
        {"picked after a download", dl::PickedFolder::local("/home/u/İndir"), true, std::nullopt, 1, 1, {}},
        {"picked from the menu", dl::PickedFolder::local("/home/u/İndir"), false, std::nullopt, 1, 0, {}},
        {"cancelled after a download", std::nullopt, true, std::nullopt, 0, 0, {}},
        {"cancelled from the menu", std::nullopt, false, std::nullopt, 0, 0, {}},
        {"not a local folder", dl::PickedFolder::remote("sftp://host/x"), true, std::nullopt, 0, 0,
         {"indirme: klasör seçimi okunamadı: not a local path: sftp://host/x"}},
        {"file not written", dl::PickedFolder::local("/home/u/İndir"), true, Error{"Permission denied"}, 1, 0,
         {"indirme: ayar yazılamadı: Permission denied"}},
    };
    for (const auto& c : cases) {
        dl::Downloads downloads;
        // The picker is open before the answer arrives, as it would be while the dialog is shown.
        ASSERT_TRUE(downloads.try_open_picker());
        FakePick env;
        env.downloads = &downloads;
        env.save_error = c.save_error;
        if (c.restart)
            dl::finish_folder_pick_and_restart(downloads, env, c.answer);
        else
            dl::finish_folder_pick(downloads, env, c.answer);
        // Every answer closes the picker, whatever else happened.
        EXPECT_FALSE(downloads.picker_open()) << c.what;
        EXPECT_EQ(int(env.saved.size()), c.saves) << c.what;
        EXPECT_EQ(env.restarts, c.restarts) << c.what;
        EXPECT_EQ(env.lines, c.lines) << c.what;
        if (!env.saved.empty()) {
            EXPECT_EQ(env.saved[0], dl::Settings{"/home/u/İndir"}) << c.what;
            // Cleared before the answer is processed.
            EXPECT_FALSE(env.picker_when_saved[0]) << c.what;
        }
    }
}

TEST(FolderPick, DialogTitle) {
    dl::FolderDialogBuilder b;
    b.title = "earlier";
    b.start_folder = "/tmp";
    // The builder comes back with only its title replaced, and the start folder set earlier is
    // kept.
    b = dl::set_download_folder_dialog_title(b);
    EXPECT_EQ(b.title, "İndirmeler nereye kaydedilsin?");
    EXPECT_EQ(b.start_folder, "/tmp");
}

}  // namespace
