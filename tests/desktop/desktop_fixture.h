// A home folder of its own for each desktop test: HOME and XDG_CONFIG_HOME point
// into a temporary folder, so the settings file lands there and nowhere else.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "desktop/desktop_settings.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::desktop {

class DesktopFixture : public ::testing::Test {
 protected:
  DesktopFixture()
      : home_var_("HOME", (dir_ / "home").c_str()), config_var_("XDG_CONFIG_HOME", (dir_ / "home" / ".config").c_str()) {
    std::filesystem::create_directories(dir_ / "home");
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path library_root() const { return home() / "Pictures" / "Corvanta Library"; }
  std::filesystem::path settings_file() const { return library_root() / "settings" / "desktop-settings.json"; }
  void write_settings_text(std::string_view text) {
    std::filesystem::create_directories(settings_file().parent_path());
    testing::write_file(settings_file(), text);
  }

  testing::TempDir dir_;

 private:
  testing::ScopedEnvVar home_var_;
  testing::ScopedEnvVar config_var_;
};

}  // namespace corvanta::desktop
