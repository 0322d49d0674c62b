// open_platform_settings with PATH pointing at a folder of recording scripts: the
// program each panel starts, with its arguments, and no zombie left behind.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.h"
#include "commands/dispatcher_fixture.h"
#include "support/scoped_env_var.h"
#include "support/temp_dir.h"

namespace corvanta::commands {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::read_file;
using corvanta::testing::write_file;

// PATH is left to each test, which sets it after writing its recorders. The scripts share one
// record file, so a test sees all the programs that were started, in the order in which they
// wrote.
class PlatformSettingsTest : public ::testing::Test {
 protected:
  // A script named `program` in `folder` that appends its name and arguments to the record.
  void add_recorder(const fs::path& folder, const std::string& program) {
    fs::create_directories(folder);
    // Without arguments the script still writes the space after its name: gufw leaves "gufw " and
    // a line end, which is why the expected lines carry a trailing space.
    write_file(folder / program, "#!/bin/sh\necho \"" + program + " $*\" >> '" + record_.native() + "'\n");
    fs::permissions(folder / program, fs::perms::owner_all);
  }

  // The record's lines once `count` programs have written theirs (or 5 s passed).
  std::string recorded(std::size_t count) {
    // The programs run on their own after the command has answered, so the record is polled, 500
    // times at 10 ms. After a timeout the partial text is returned and the caller's comparison
    // shows what is missing.
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(record_)) {
        const std::string text = read_file(record_);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(record_) ? read_file(record_) : "";
  }

  testing::CallResult open(std::string_view panel) {
    return harness_.call("open_platform_settings", nlohmann::json{{"panel", panel}}.dump());
  }

  corvanta::testing::TempDir dir_;
  fs::path record_ = dir_.path() / "record.txt";
  testing::DispatcherHarness harness_{command_table()};
};

// Zombies among this process's children.
int zombie_children() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // fields are read from after the last one. Of "42 (a) b) Z 7" this leaves "Z 7", the state and
    // then the parent.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self && state == "Z") ++zombies;
  }
  return zombies;
}

TEST_F(PlatformSettingsTest, EachPanelStartsItsProgramAndLeavesNoZombie) {
  const fs::path bin = dir_.path() / "bin";
  for (const char* program : {"gnome-control-center", "nm-connection-editor", "firewall-config", "gufw",
                              "gnome-disks"}) {
    add_recorder(bin, program);
  }
  // With bin as the whole PATH no real settings program can be started. The recorders still run,
  // since they name /bin/sh in full and echo is built into the shell.
  corvanta::testing::ScopedEnvVar path("PATH", bin.c_str());
  // White space around a panel name is ignored, including the no-break space U+00A0.
  for (std::string_view panel : {" wifi", "energy\t", " full-disk-access ", "firewall", "\u00a0disk\n"}) {
    EXPECT_EQ(open(panel).text, "null") << panel;
  }
  const std::string text = recorded(5);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());  // the programs run side by side
  EXPECT_EQ(lines, (std::vector<std::string>{"firewall-config ", "gnome-control-center power",
                                             "gnome-control-center privacy", "gnome-control-center wifi",
                                             "gnome-disks "}));
  // A script writes its line before it exits, so a full record does not mean that the children
  // have ended. The pause leaves time for them to exit and be collected.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(zombie_children(), 0);
}

// A program counts as missing in several ways here: the first PATH folder does not exist,
// gnome-control-center is there without execute permission, and firewall-config is in neither
// folder. Each panel then falls through to its next program.
TEST_F(PlatformSettingsTest, TheNextProgramOfARowIsTriedWhenTheFirstIsMissing) {
  const fs::path bin = dir_.path() / "bin";
  add_recorder(bin, "nm-connection-editor");
  add_recorder(bin, "gufw");
  write_file(bin / "gnome-control-center", "not executable");
  corvanta::testing::ScopedEnvVar path("PATH", ((dir_.path() / "missing").native() + ":" + bin.native()).c_str());
  EXPECT_EQ(open("wifi").text, "null");
  EXPECT_EQ(open("firewall").text, "null");
  const std::string text = recorded(2);
  EXPECT_NE(text.find("nm-connection-editor \n"), std::string::npos) << text;
  EXPECT_NE(text.find("gufw \n"), std::string::npos) << text;
}

// Names are matched by case and inner spaces are kept, so "WiFi" and "wi fi" are unknown. A known
// panel with nothing to start fails differently, with the system's own error text.
TEST_F(PlatformSettingsTest, OtherNamesAndAnEmptyPathFail) {
  corvanta::testing::ScopedEnvVar path("PATH", "");
  for (std::string_view panel : {"WiFi", "Disk", "wi fi", "", "bluetooth"}) {
    auto reply = open(panel);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "unsupported system settings panel") << panel;
  }
  EXPECT_EQ(open("disk").text, "unable to open system settings: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace corvanta::commands
