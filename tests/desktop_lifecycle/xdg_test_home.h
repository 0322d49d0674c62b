// A temporary home with its own XDG configuration folders, so that no test reads
// or changes the real login items or settings.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::testing {

class XdgTestHome {
 public:
  XdgTestHome()
      : home_var_("HOME", (dir_ / "home").c_str()),
        config_var_("XDG_CONFIG_HOME", (dir_ / "home" / ".config").c_str()),
        dirs_var_("XDG_CONFIG_DIRS", (dir_ / "xdg").c_str()) {
    std::filesystem::create_directories(dir_ / "home");
  }

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path user_autostart() const { return dir_ / "home" / ".config" / "autostart"; }
  std::filesystem::path system_autostart() const { return dir_ / "xdg" / "autostart"; }
  std::filesystem::path settings_file() const {
    return dir_ / "home" / "Pictures" / "Corvanta Library" / "settings" / "desktop-settings.json";
  }

 private:
  TempDir dir_;
  ScopedEnvVar home_var_;
  ScopedEnvVar config_var_;
  ScopedEnvVar dirs_var_;
};

// The arguments GLib's desktop-entry parser makes of the entry's Exec: the key-file
// string unescaped, split by the shell rules, "%%" turned into "%".
inline std::vector<std::string> desktop_entry_argv(const std::filesystem::path& entry) {
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** parts = nullptr;
    if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &parts, nullptr)) {
      for (gchar** p = parts; *p != nullptr; ++p) {
        std::string arg;
        for (const char* c = *p; *c != '\0'; ++c) {
          arg.push_back(*c);
          if (*c == '%' && c[1] == '%') ++c;
        }
        argv.push_back(arg);
      }
      g_strfreev(parts);
    }
    g_free(exec);
  }
  g_key_file_free(file);
  return argv;
}

// A fixture file, with its folders.
inline void write_fixture(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, contents);
}

// The text in single quotes for a shell command line.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

}  // namespace corvanta::testing
