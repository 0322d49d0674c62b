/*
 * Checks how the home and pictures folders are found: from the text of the user-dirs file, from
 * the configuration directory in the environment, and from fallbacks when those are missing.
 */
#include "platform/known_folders.h"

#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::platform {
namespace {

TEST(KnownFoldersTest, PicturesDirFromUserDirs) {
  const std::filesystem::path home = "/home/ann";
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  // "$HOME" is replaced only as a whole name, so "$HOMEWORK/x" is not taken as a home path.
  // Backslash escapes inside the quotes are undone, and a result that is relative or equals the
  // home gives no folder.
  const Case cases[] = {
      {"# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/ann/Bilder"},
      {"XDG_PICTURES_DIR=\"/data/photos\"\n", "/data/photos"},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", "/home/ann/My \"Shots\""},
      {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},   // a disabled folder names the home itself
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"Pictures\"\n", std::nullopt},  // not absolute
      {"XDG_PICTURES_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
  };
  for (const Case& c : cases) {
    auto folder = pictures_dir_from_user_dirs(c.text, home);
    EXPECT_EQ(folder ? std::optional<std::string>(folder->native()) : std::nullopt, c.expected) << c.text;
  }
}

TEST(KnownFoldersTest, PicturesFolderReadsTheConfigHomeAndFallsBack) {
  testing::TempDir dir;
  testing::ScopedEnvVar config("XDG_CONFIG_HOME", (dir / "config").c_str());
  // The configuration directory does not exist yet, so the default name below the home is used.
  EXPECT_EQ(pictures_folder(dir / "home"), dir / "home" / "Pictures");
  std::filesystem::create_directories(dir / "config");
  testing::write_file(dir / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
  EXPECT_EQ(pictures_folder(dir / "home"), dir / "home" / "Fotos");
}

TEST(KnownFoldersTest, HomeFallsBackToThePasswordDatabase) {
  {
    testing::ScopedEnvVar home("HOME", "/srv/someone");
    EXPECT_EQ(home_folder(), std::filesystem::path("/srv/someone"));
  }
  testing::ScopedEnvVar home("HOME", nullptr);
  auto from_passwd = home_folder();
  ASSERT_TRUE(from_passwd.has_value());
  // The actual path depends on the account that runs the test, so only its form is checked.
  EXPECT_TRUE(from_passwd->is_absolute());
}

}  // namespace
}  // namespace corvanta::platform
