/*
 * Checks the pieces a second launch uses to hand its arguments to a running instance. These are
 * the bus name and object path derived from an application identifier, the argv and working folder
 * made valid UTF-8 for sending, and how a name-request reply code maps to a NameClaim.
 */
#include <gtest/gtest.h>

#include "deep_links/handover.hpp"

namespace {

namespace deep_links = quenmar::deep_links;

TEST(Handover, NamesFromTheIdentifier) {
    // The bus name is the identifier with ".SingleInstance" appended.
    EXPECT_EQ(deep_links::single_instance_bus_name("com.quenmar.desktop"), "com.quenmar.desktop.SingleInstance");
    // Dots become slashes and a leading slash is added, so com.quenmar.desktop.SingleInstance
    // turns into /com/quenmar/desktop/SingleInstance.
    EXPECT_EQ(deep_links::single_instance_object_path("com.quenmar.desktop.SingleInstance"),
              "/com/quenmar/desktop/SingleInstance");
    // Object paths allow no '-'.
    EXPECT_EQ(deep_links::single_instance_object_path("com.quenmar-app.x-y.SingleInstance"),
              "/com/quenmar_app/x_y/SingleInstance");
    // A name that already starts with '/' comes back unchanged.
    EXPECT_EQ(deep_links::single_instance_object_path("/already/rooted"), "/already/rooted");
}

TEST(Handover, ArgumentsAndFolderAreValidUtf8) {
    const std::vector<std::string> args = {"/opt/Quenmar/quenmar-desktop", "quenmar://open?url=x", "bad\xFF" "arg",
                                           "çalışma"};
    // The invalid byte in the third argument is replaced by the three-byte UTF-8 replacement
    // character, and the other arguments pass as they are.
    auto h = deep_links::make_handover(args, std::string("/home/ayşe/iş"));
    EXPECT_EQ(h.argv, (std::vector<std::string>{"/opt/Quenmar/quenmar-desktop", "quenmar://open?url=x",
                                                "bad\xEF\xBF\xBD" "arg", "çalışma"}));
    EXPECT_EQ(h.cwd, "/home/ayşe/iş");
    // A folder that cannot be passed as it is goes as "", never half-replaced.
    EXPECT_EQ(deep_links::make_handover(args, std::string("/home/\xC3")).cwd, "");
    EXPECT_EQ(deep_links::make_handover(args, std::nullopt).cwd, "");
    EXPECT_TRUE(deep_links::make_handover({}, std::string("/")).argv.empty());
}

TEST(Handover, RequestNameReplies) {
    // Codes follow D-Bus RequestName: 1 (primary owner) and 4 (already owner) both mean ownership,
    // and 3 means another process holds the name.
    EXPECT_EQ(deep_links::name_claim_from_reply(1), deep_links::NameClaim::Owner);
    EXPECT_EQ(deep_links::name_claim_from_reply(4), deep_links::NameClaim::Owner);
    EXPECT_EQ(deep_links::name_claim_from_reply(3), deep_links::NameClaim::Taken);
    EXPECT_EQ(deep_links::name_claim_from_reply(2), deep_links::NameClaim::Failed);  // queued: we asked not to be
    EXPECT_EQ(deep_links::name_claim_from_reply(0), deep_links::NameClaim::Failed);
}

}  // namespace
