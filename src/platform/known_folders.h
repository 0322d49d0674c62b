// The user's folders: home, XDG configuration home and Pictures. Read from the
// environment afresh on every call (tests point HOME and XDG_CONFIG_HOME at
// temporary folders).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvanta::platform {

// The environment variable `name` when it holds an absolute path.
std::optional<std::filesystem::path> absolute_env_path(const char* name);

// $HOME when absolute, else the home folder of the password database; nothing when
// neither names one.
std::optional<std::filesystem::path> home_folder();

// The Pictures folder: XDG_PICTURES_DIR of "user-dirs.dirs" in $XDG_CONFIG_HOME
// (else ~/.config) when it is absolute once $HOME is expanded and is not the home
// folder itself, else `home`/Pictures.
std::filesystem::path pictures_folder(const std::filesystem::path& home);

// XDG_PICTURES_DIR of a user-dirs.dirs text ("$HOME/..." or an absolute path in
// double quotes), by the rule above; nothing when the text gives no usable folder.
std::optional<std::filesystem::path> pictures_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home);

}  // namespace corvanta::platform
