// Known library roots over a real temporary tree: which paths are served, which
// reported roots are remembered.
#include "desktop/known_library_roots.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_fixture.h"

namespace corvanta::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;

// Builds the tree and the settings file once per test. The session starts without remembered
// roots, so each test adds its own, either directly or through the reporting function.
class KnownLibraryRootsTest : public DesktopFixture {
 protected:
  KnownLibraryRootsTest() {
    // "Corvanta LibraryX" begins with the full name of its neighbour "Corvanta Library", so a
    // plain string prefix test would wrongly let its file through.
    for (const fs::path& folder : {lib() / "a", lib() / "vol", outside(), dir_ / "space2", dir_ / "remembered",
                                   dir_ / "Corvanta LibraryX", dir_ / "Corvanta Library"}) {
      fs::create_directories(folder);
    }
    for (const fs::path& file : {lib() / "a" / "f.jpg", lib() / "vol" / "f.jpg", outside() / "x.jpg",
                                 dir_ / "space2" / "f.jpg", dir_ / "remembered" / "f.jpg",
                                 dir_ / "Corvanta LibraryX" / "f.jpg"}) {
      testing::write_file(file, "x");
    }
    // The link's own path lies inside the library while its target lies outside, so the two ways
    // of judging a path give different answers.
    fs::create_directory_symlink(outside(), lib() / "link");
    // No volume holding the temporary tree is expected to carry this identity, so the space nested
    // at "vol" counts as unavailable although its folder exists.
    const json unavailable_volume = json::array({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    // The first space is the effective backup root.
    write_settings_text(json{{"backup_spaces",
                              {{{"id", "lib"}, {"name", "Lib"}, {"path", lib().string()}},
                               {{"id", "vol"}, {"name", "Vol"}, {"path", (lib() / "vol").string()},
                                {"volume_uuid", unavailable_volume}},
                               {{"id", "space2"}, {"name", "Two"}, {"path", (dir_ / "space2").string()}}}}}
                            .dump());
  }

  fs::path lib() const { return dir_ / "lib"; }
  fs::path outside() const { return dir_ / "outside"; }
  // Returns a copy taken under the lock. A poisoned lock also yields an empty list, so an empty
  // result alone does not prove that nothing was stored.
  std::vector<fs::path> roots() {
    auto fields = session_.fields.lock();
    return fields ? (*fields)->known_library_roots : std::vector<fs::path>{};
  }
  // Stores the path as given, past the filter that reports go through. The lock result is not
  // tested, so call this before poisoning the session.
  void remember(const fs::path& root) {
    auto fields = session_.fields.lock();
    (*fields)->known_library_roots.push_back(root);
  }
  // Goes through the function under test, with the root wrapped in a payload as a receiver would
  // report it.
  void report(const fs::path& root) { remember_reported_library_root(session_, json{{"backup_root", root.string()}}); }

  ReceiverSession session_;
};

TEST_F(KnownLibraryRootsTest, PathsAreJudgedWhereTheyReallyLie) {
  remember(dir_ / "gone");  // removed since: compared as stored, then passed over
  remember(fs::canonical(dir_ / "remembered"));
  remember(fs::canonical(dir_ / "Corvanta Library"));
  const fs::path canonical_lib = fs::canonical(lib());
  struct Row {
    fs::path path;
    std::optional<fs::path> root;
  };
  // Paths are resolved before they are compared. "outside/../lib/a/f.jpg" becomes "lib/a/f.jpg"
  // and is served, while "lib/a/../../outside/x.jpg" starts inside the library but ends at
  // "outside/x.jpg" and is not. A file that does not exist has no root even directly below the
  // library.
  const Row rows[] = {
      {lib() / "a" / "f.jpg", canonical_lib},
      {lib(), canonical_lib},
      {outside() / ".." / "lib" / "a" / "f.jpg", canonical_lib},
      {lib() / "a" / ".." / ".." / "outside" / "x.jpg", std::nullopt},
      {lib() / "link" / "x.jpg", std::nullopt},
      {lib() / "missing.jpg", std::nullopt},
      {lib() / "vol" / "f.jpg", std::nullopt},  // inside a space whose volume is elsewhere
      {dir_ / "space2" / "f.jpg", std::nullopt},  // configured but neither effective nor remembered
      {dir_ / "remembered" / "f.jpg", fs::canonical(dir_ / "remembered")},
      {dir_ / "Corvanta LibraryX" / "f.jpg", std::nullopt},
  };
  for (const Row& row : rows) {
    // The root comes back in canonical form, which matters where the temporary folder is itself
    // reached through a link.
    EXPECT_EQ(find_known_library_root(row.path, session_), row.root) << row.path;
    // The yes-or-no form must agree with the lookup on every row.
    EXPECT_EQ(is_inside_known_library(row.path, session_), row.root.has_value()) << row.path;
  }
}

TEST_F(KnownLibraryRootsTest, APoisonedSessionLeavesOnlyTheEffectiveRoot) {
  remember(fs::canonical(dir_ / "remembered"));
  session_.fields.poison_for_test();
  // The effective root comes from the settings file and not from the locked fields, so it survives
  // the poisoning; the remembered root is lost with them.
  EXPECT_EQ(find_known_library_root(lib() / "a" / "f.jpg", session_), fs::canonical(lib()));
  EXPECT_EQ(find_known_library_root(dir_ / "remembered" / "f.jpg", session_), std::nullopt);
  report(dir_ / "remembered");  // stores nothing, and does not fail
}

// Works on made-up paths, none of which need to exist. "/a/Library/x" shares the text "/a/Lib"
// with the root, but its second component differs. A root counts as inside itself, while its
// parent does not.
TEST_F(KnownLibraryRootsTest, InsideIsAComponentPrefix) {
  EXPECT_TRUE(path_is_inside("/a/Lib", "/a/Lib"));
  EXPECT_TRUE(path_is_inside("/a/Lib/x", "/a/Lib"));
  EXPECT_FALSE(path_is_inside("/a/Library/x", "/a/Lib"));
  EXPECT_FALSE(path_is_inside("/a", "/a/Lib"));
}

TEST_F(KnownLibraryRootsTest, ReportedRootsThatAreRemembered) {
  // Each of the three folders lacks one condition: "named" has no index file yet, "own_index_only"
  // has an index only under ".corvanta", and "mine" has the index file but a name that begins with
  // "My".
  const fs::path named = dir_ / "Corvanta Library";
  const fs::path own_index_only = dir_ / "other" / "Corvanta Library";
  const fs::path mine = dir_ / "My Corvanta Library";
  fs::create_directories(own_index_only / ".corvanta");
  fs::create_directories(mine);
  testing::write_file(own_index_only / ".corvanta" / "index.sqlite3", "");
  testing::write_file(mine / "corvanta_index.sqlite3", "");

  report(named);  // no corvanta_index.sqlite3 yet
  report(own_index_only);  // the receiver's own index does not count
  report(mine);  // normalised, the name does not begin with "corvanta"
  report(outside() / "x.jpg");  // not a folder
  report(dir_ / "nowhere");
  // A blank root, a number and a payload that is not an object are ignored without an exception.
  remember_reported_library_root(session_, json{{"backup_root", "   "}});
  remember_reported_library_root(session_, json{{"backup_root", 7}});
  remember_reported_library_root(session_, json::array({named.string()}));
  EXPECT_THAT(roots(), ::testing::IsEmpty());

  // The same folder was turned down above. Adding the index file is enough for it to be accepted
  // now, so an earlier refusal is not held against it.
  testing::write_file(named / "corvanta_index.sqlite3", "");
  // Three spellings of one folder follow: padded with spaces and a trailing slash, plain, and by
  // way of "other/..". They must collapse into a single entry.
  remember_reported_library_root(session_, json{{"backup_root", "  " + named.string() + "/ "}});
  report(named);
  report(dir_ / "other" / ".." / "Corvanta Library");
  // The effective backup root is remembered whatever its name.
  report(lib() / "a" / "..");
  // Entries keep the order in which they were first reported, and "lib/a/.." is stored as its
  // canonical "lib".
  EXPECT_THAT(roots(), ElementsAre(fs::canonical(named), fs::canonical(lib())));
}

}  // namespace
}  // namespace corvanta::desktop
