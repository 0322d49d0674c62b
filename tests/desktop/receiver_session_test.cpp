// The Desktop session record and the known library roots, and the port of a space.
#include "desktop/receiver_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/backup_space_receiver_sessions.h"
#include "support/expected_matchers.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {
namespace {

using native_receiver::pairing::DesktopAuthorization;

DesktopAuthorization record(std::optional<std::string> space_id, std::string token,
                            std::string base_url = "https://192.168.1.20:8765/") {
  DesktopAuthorization r;
  r.backup_space_id = std::move(space_id);
  r.base_url = std::move(base_url);
  r.client_device_id = "desktop-ui";
  r.desktop_token = std::move(token);
  return r;
}

ReceiverSessionFields fields_of(ReceiverSession& session) { return **session.fields.lock(); }

TEST(RecordDesktopSessionTest, StoresOnlyWhenForcedUnheldOrTheSameSpace) {
  struct Case {
    const char* name;
    std::optional<std::string> held_space;  // recorded first, without force
    std::optional<std::string> next_space;
    bool force;
    bool stored;
  } cases[] = {
      {"another space does not take over", "a", "b", false, false},
      {"the same space records again", "a", "a", false, true},
      {"force switches to another space", "a", "b", true, true},
      {"two absent ids are equal", std::nullopt, std::nullopt, false, true},
      {"an absent id never equals a present one", std::nullopt, "a", false, false},
      {"a present id never equals an absent one", "a", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReceiverSession session;
    ASSERT_OK(record_desktop_session(session, record(c.held_space, "first"), false));
    ASSERT_OK(record_desktop_session(session, record(c.next_space, "second", "https://192.168.1.20:8766"),
                                     c.force));
    const ReceiverSessionFields held = fields_of(session);
    EXPECT_EQ(held.desktop_token, c.stored ? "second" : "first");
    EXPECT_EQ(held.backup_space_id, c.stored ? c.next_space : c.held_space);
    EXPECT_EQ(held.receiver_url, c.stored ? "https://192.168.1.20:8766" : "https://192.168.1.20:8765");
    EXPECT_EQ(held.client_device_id, "desktop-ui");
  }
}

TEST(RecordDesktopSessionTest, APublicOrMalformedBaseUrlFailsAndChangesNothing) {
  ReceiverSession session;
  ASSERT_OK(record_desktop_session(session, record("a", "first"), false));
  EXPECT_THAT(record_desktop_session(session, record("a", "second", "https://203.0.113.5"), true),
              IsErrorWith(std::string("receiver URL must use localhost, a private LAN IP address, or a .local host")));
  EXPECT_THAT(record_desktop_session(session, record("a", "second", "https://user@192.168.1.20:8765"), true),
              IsErrorWith(std::string("receiver URL is invalid")));
  EXPECT_EQ(fields_of(session).desktop_token, "first");
}

TEST(RecordDesktopSessionTest, APoisonedLockFailsAndClearResetsEverything) {
  ReceiverSession session;
  testing::TempDir dir;
  ASSERT_OK(record_desktop_session(session, record("a", "first"), false));
  remember_library_root(session, dir.path());
  ASSERT_OK(clear_receiver_session(session));
  const ReceiverSessionFields cleared = fields_of(session);
  EXPECT_FALSE(cleared.desktop_token || cleared.receiver_url || cleared.client_device_id || cleared.backup_space_id);
  EXPECT_TRUE(cleared.known_library_roots.empty());
  // After the reset another space takes the session.
  ASSERT_OK(record_desktop_session(session, record("b", "other"), false));
  EXPECT_EQ(fields_of(session).backup_space_id, "b");

  session.fields.poison_for_test();
  EXPECT_THAT(record_desktop_session(session, record("b", "x"), true),
              IsErrorWith(std::string("receiver session lock failed")));
  EXPECT_THAT(clear_receiver_session(session), IsErrorWith(std::string("receiver session lock failed")));
}

TEST(RememberLibraryRootTest, CanonicalOnceAndNothingForAMissingFolder) {
  ReceiverSession session;
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "lib");
  remember_library_root(session, dir / "lib");
  remember_library_root(session, (dir / "lib").native() + "/");
  remember_library_root(session, dir / "lib" / ".." / "lib");
  remember_library_root(session, dir / "gone");
  EXPECT_EQ(fields_of(session).known_library_roots,
            std::vector<std::filesystem::path>{std::filesystem::canonical(dir / "lib")});
}

TEST(BackupSpaceReceiverPortTest, PositionGivesThePortWithinTheRange) {
  std::vector<BackupSpace> spaces(56772);
  for (std::size_t i = 0; i < spaces.size(); ++i) spaces[i].id = "s" + std::to_string(i);
  EXPECT_THAT(backup_space_receiver_port(spaces, "s0"), IsOkAndHolds(8765));
  EXPECT_THAT(backup_space_receiver_port(spaces, "s30"), IsOkAndHolds(8795));
  EXPECT_THAT(backup_space_receiver_port(spaces, "s31"),
              IsErrorWith(std::string("backup space receiver port 8796 is outside 8765-8795")));
  EXPECT_THAT(backup_space_receiver_port(spaces, "s56770"),
              IsErrorWith(std::string("backup space receiver port 65535 is outside 8765-8795")));
  EXPECT_THAT(backup_space_receiver_port(spaces, "s56771"),
              IsErrorWith(std::string("too many backup spaces for the receiver port range")));
  EXPECT_THAT(backup_space_receiver_port(spaces, " s0"), IsErrorWith(std::string("backup space is not configured")));
}

}  // namespace
}  // namespace corvanta::desktop
