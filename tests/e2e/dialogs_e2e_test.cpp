// The development host as the interface sees it for the environment panel and
// the folder and save dialogs: desktop_environment_check on a fresh home, the
// scripted dialogs' contract (POST /__dev/dialogs/answers, GET
// /__dev/dialogs/requests) and the folder choice over it. A configured space
// makes the host's monitor start its receiver on the fixed ports, so these tests
// hold the ctest lock of the port range.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/desktop_settings.h"
#include "desktop/settings_file.h"
#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A fresh home with its XDG folders, set in this process so that the host
// started from it and the settings written by the test both see it.
class FreshHome {
 public:
  // Overwrites the variables of the whole process and does not restore them, so a FreshHome built
  // later takes over from an earlier one. A child started after this point inherits the values set
  // here.
  FreshHome() {
    for (const char* name : {"home", "config", "data", "runtime"}) fs::create_directories(dir_ / name);
    // The XDG base directory rules want the runtime folder open to its owner alone, whatever the
    // umask left on it.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    // The label test and the environment check expect "alice" from this variable, not the login
    // name of whoever runs the tests.
    setenv("USER", "alice", 1);
    unsetenv("USERNAME");
    // Without these two variables a child is not pointed at the session bus or X display of the
    // person running the tests.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
  }
  fs::path home() const { return dir_ / "home"; }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// GoogleTest builds a new fixture for each test, so each one has its own home, its own host
// process and an answer queue that no other test has filled.
class DevHostDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host prints one JSON line with its address and token, which every later request needs. A
    // fatal failure here keeps the test body from running, and the message carries what the host
    // wrote to stderr.
    auto line = host_.read_line();
    ASSERT_TRUE(line.has_value()) << read_file(home_.dir() / "stderr");
    auto printed = json::parse(*line);
    url_ = printed.at("url").get<std::string>();
    token_ = printed.at("token").get<std::string>();
  }

  // Calls a host command by name. A command's error arrives as a plain JSON string in the same
  // place as a result, so tests compare both alike. The payload ends up inside single quotes on a
  // shell line and must not contain one.
  json invoke(const std::string& name, const json& payload) {
    return curl_json("POST", url_ + "/invoke/" + name, token_, payload.dump());
  }
  // Queues the answers for the dialogs to come. The host replies null when it accepts them.
  json post_answers(const json& answers) {
    return curl_json("POST", url_ + "/__dev/dialogs/answers", token_, json{{"answers", answers}}.dump());
  }
  json requests() { return curl_json("GET", url_ + "/__dev/dialogs/requests", token_); }

  // Writes the settings while the host is already running, so a test calls this before the first
  // command that looks up the space.
  void configure_space(const std::string& id, const fs::path& folder) {
    fs::create_directories(folder);
    desktop::DesktopSettings settings = desktop::default_desktop_settings();
    settings.backup_spaces.push_back(desktop::BackupSpace{id, "Family", folder.native(), std::nullopt, "1", "1"});
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(desktop::write_desktop_settings(settings));
  }

  FreshHome home_;
  // Members are built in the order of declaration. home_ must stay above host_, because its
  // constructor sets the environment the process inherits and its folder receives the stderr file.
  ReceiverProcess host_{CORVANTA_DEV_HOST_TOOL, {"--host", "127.0.0.1"}, home_.dir() / "stderr"};
  std::string url_;
  std::string token_;
};

// One entry of the request list as the host records it. The start is passed as JSON so that it can
// be null or a path, and the comparison covers whole objects, so an extra or missing key fails
// too.
json folder_request(const std::string& title, const json& start) {
  return {{"kind", "folder"}, {"title", title}, {"start_directory", start}, {"suggested_name", nullptr}};
}

// Six answers meet eight calls. The unknown space takes none, so the order is null three times,
// the folder for space-1, null, the sftp address, and then an empty queue for the last call.
TEST_F(DevHostDialogsTest, FolderChoiceTakesTheScriptedAnswersInOrder) {
  const fs::path space = home_.dir() / "space";
  configure_space("space-1", space);
  const std::string kDefault = "Choose a Corvanta backup directory";
  EXPECT_EQ(post_answers({nullptr, nullptr, nullptr, "/picked/folder", nullptr, "sftp://nas/photos"}), nullptr);

  EXPECT_EQ(invoke("choose_backup_directory", json::object()), nullptr);
  // A title of blanks counts as none, and the request list below shows the default title for it.
  // The next call shows that a real title keeps its outer spaces.
  EXPECT_EQ(invoke("choose_backup_directory", {{"title", " \t "}}), nullptr);
  EXPECT_EQ(invoke("choose_backup_directory", {{"title", "  Pick one "}}), nullptr);
  // The space id is trimmed before the lookup, and the folder of the space found becomes the
  // dialog's start directory.
  EXPECT_EQ(invoke("choose_backup_directory", {{"spaceId", " space-1 "}}), "/picked/folder");
  // The lookup fails before a dialog opens, so the call uses up no answer and leaves no request.
  // Otherwise the two results after it would shift by one.
  EXPECT_EQ(invoke("choose_backup_directory", {{"spaceId", "no-such-space"}}), "backup space is not configured");
  EXPECT_EQ(invoke("choose_backup_directory", json::object()), nullptr);
  // The answer is taken from the queue first and refused afterwards, which is why the next call
  // finds nothing left.
  EXPECT_EQ(invoke("choose_backup_directory", json::object()), "unable to read selected folder path: not a file URL");
  EXPECT_EQ(invoke("choose_backup_directory", json::object()), nullptr);  // the queue is empty: a cancel

  // Seven entries for eight calls, since the call with the unknown space is absent.
  EXPECT_EQ(requests(), json::array({folder_request(kDefault, nullptr), folder_request(kDefault, nullptr),
                                     folder_request("  Pick one ", nullptr), folder_request(kDefault, space.native()),
                                     folder_request(kDefault, nullptr), folder_request(kDefault, nullptr),
                                     folder_request(kDefault, nullptr)}));

  // The save dialog of the logs export, cancelled.
  EXPECT_EQ(invoke("export_backup_space_logs", {{"spaceId", "space-1"}}), nullptr);
  const json saved = requests().back();
  EXPECT_EQ(saved["kind"], "save");
  EXPECT_EQ(saved["title"], "Export Corvanta Logs");
  EXPECT_EQ(saved["start_directory"], nullptr);
  // Only the fixed start of the name is compared, as the rest is left to the host.
  EXPECT_TRUE(saved["suggested_name"].get<std::string>().starts_with("Corvanta-complete-logs-"));

  // An answer that is neither a text nor null refuses the whole body.
  EXPECT_NE(post_answers(json::array({"/a", 1})), nullptr);
  // Null here shows that "/a", the valid entry in front of the bad one, was not queued either.
  EXPECT_EQ(invoke("choose_backup_directory", json::object()), nullptr);
}

// The platform refusal comes after the arguments are parsed, so a missing field is reported by its
// name and not hidden behind the general message.
TEST_F(DevHostDialogsTest, GrantIsRefusedOnceItsArgumentsAreRead) {
  EXPECT_EQ(invoke("grant_backup_directory_access", {{"spaceId", "s"}, {"clientDeviceId", "d"}}),
            "Backup directory access is not supported on this platform");
  const json missing = invoke("grant_backup_directory_access", {{"spaceId", "s"}});
  // Reading a string from any other JSON type throws, so the type is settled first.
  ASSERT_TRUE(missing.is_string());
  EXPECT_NE(missing.get<std::string>().find("clientDeviceId"), std::string::npos) << missing;
  EXPECT_EQ(requests(), json::array());
}

// Throws when a path does not exist. A folder's time changes when an entry is added, removed or
// renamed in it, so the folders in the list also reveal a file replaced by renaming.
std::map<std::string, fs::file_time_type> mtimes(const std::vector<fs::path>& paths) {
  std::map<std::string, fs::file_time_type> times;
  for (const fs::path& path : paths) times[path.native()] = fs::last_write_time(path);
  return times;
}

// The first check creates the library folders and settings, the second must leave them untouched.
// The three probes are an address with a wrong scheme, a port without a listener and a running
// receiver.
TEST_F(DevHostDialogsTest, EnvironmentCheckPreparesOnceAndProbesThreeWays) {
  // No space is configured in this test, so the expected paths all hang from the default library
  // folder under the fresh home.
  const fs::path root = home_.home() / "Pictures" / "Corvanta Library";
  // The reply as sent, keys in their order.
  const nlohmann::ordered_json first = nlohmann::ordered_json::parse(testing::run_command(fmt::format(
      "curl -s -m 20 -H 'Authorization: Bearer {}' -H 'Content-Type: application/json' --data-binary '{}' '{}'",
      token_, json{{"baseUrl", "  ftp://127.0.0.1:1/ "}}.dump(), url_ + "/invoke/desktop_environment_check")));
  ASSERT_TRUE(first.is_object()) << first;
  std::vector<std::string> keys;
  // A plain json object sorts its keys, so the order the host wrote can only be seen through the
  // ordered type.
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "platform", "desktop_user_label", "backup_root", "diagnostics_directory", "logs_directory",
                      "settings_path", "receiver_url", "receiver_reachable", "receiver_status",
                      "local_network_guidance", "firewall_guidance", "autostart_status", "tray_status",
                      "sleep_warning_status", "background_runtime_running", "background_active_upload_count",
                      "sleep_prevention_active", "sleep_prevention_error", "background_runtime_checked_at",
                      "checked_at"}));
  EXPECT_EQ(first["platform"], "linux");
  EXPECT_EQ(first["desktop_user_label"], "alice");
  EXPECT_EQ(first["backup_root"], root.native());
  EXPECT_EQ(first["diagnostics_directory"], (root / "diagnostics").native());
  EXPECT_EQ(first["logs_directory"], (root / ".corvanta" / "logs").native());
  EXPECT_EQ(first["settings_path"], (root / "settings" / "desktop-settings.json").native());
  // The outer spaces of the address are gone while its closing slash stays.
  EXPECT_EQ(first["receiver_url"], "ftp://127.0.0.1:1/");
  EXPECT_EQ(first["receiver_reachable"], false);
  // The scheme is judged before any connection is tried, so the status names the rule and not a
  // failed request.
  EXPECT_EQ(first["receiver_status"], "receiver URL must start with http:// or https://");
  EXPECT_EQ(first["local_network_guidance"], "Allow Corvanta Desktop through local network and firewall prompts on this computer.");
  EXPECT_EQ(first["firewall_guidance"], "Confirm the system firewall allows local inbound connections for the receiver port.");
  EXPECT_EQ(first["autostart_status"],
            "Launch at login is registered only by an installed release. Development and acceptance builds do not "
            "change login items.");
  // These values depend on the machine and the moment, so only their type or form is checked.
  EXPECT_TRUE(first["background_active_upload_count"].is_number_unsigned());
  EXPECT_TRUE(first["sleep_prevention_error"].is_null() || first["sleep_prevention_error"].is_string());
  EXPECT_TRUE(first["checked_at"].get<std::string>().ends_with("Z"));

  const std::vector<fs::path> made = {root, root / "diagnostics", root / ".corvanta" / "logs", root / "settings",
                                      root / "settings" / "desktop-settings.json"};
  for (const fs::path& path : made) EXPECT_TRUE(fs::exists(path)) << path;
  // Taken after the first check has made everything and compared after the second, to show that
  // preparing again rewrites nothing.
  const auto before = mtimes(made);

  const std::uint16_t stopped_port = free_local_port();
  const json stopped = invoke("desktop_environment_check", {{"baseUrl", fmt::format("http://127.0.0.1:{}", stopped_port)}});
  EXPECT_EQ(stopped["receiver_reachable"], false);
  EXPECT_TRUE(stopped["receiver_status"].get<std::string>().starts_with("receiver request failed: ")) << stopped;
  EXPECT_EQ(mtimes(made), before);

  const std::uint16_t port = free_local_port();
  // This receiver keeps its data beside the home, not in the library folder the host has prepared.
  ReceiverProcess receiver({"--root", (home_.dir() / "receiver").native(), "--port", std::to_string(port), "--url",
                            fmt::format("https://127.0.0.1:{}", port)},
                           home_.dir() / "receiver-stderr");
  auto line = receiver.read_line();
  ASSERT_TRUE(line.has_value()) << read_file(home_.dir() / "receiver-stderr");
  const std::string control = json::parse(*line).at("control_url").get<std::string>();
  // The empty token means no Authorization header, so the health route has to answer without one.
  // Its reply supplies the expected status text below, "status: service", instead of fixed words.
  const json health = curl_json("GET", control + "/health", "");
  const json live = invoke("desktop_environment_check", {{"baseUrl", control}});
  EXPECT_EQ(live["receiver_url"], control);
  EXPECT_EQ(live["receiver_reachable"], true);
  EXPECT_EQ(live["receiver_status"],
            health["status"].get<std::string>() + ": " + health["service"].get<std::string>());
}

// One call of the host's one-shot mode with the environment changed as given.
json one_shot_check(const std::string& environment) {
  // The environment text is not quoted, so the shell splits it into arguments for env and runs a
  // $(...) inside it. Stderr is dropped to leave nothing but the JSON reply.
  const std::string output = testing::run_command(fmt::format(
      "env {} '{}' --invoke desktop_environment_check '{{\"baseUrl\":\"http://127.0.0.1:1\"}}' 2>/dev/null",
      environment, CORVANTA_DEV_HOST_TOOL));
  return json::parse(output, nullptr, false);
}

TEST(DevHostEnvironmentCheck, UserLabelAndAnUncreatableSettingsFolder) {
  // Used only for the variables its constructor sets, which the host processes of the first part
  // inherit.
  FreshHome home;
  struct Case {
    std::string environment;
    std::string label;
  };
  // USER wins whenever it is set, even to an empty text. USERNAME counts when USER is absent or,
  // as in the last case, holds byte 0xFF, which cannot occur in UTF-8. With neither, a fixed label
  // remains.
  const std::vector<Case> cases = {
      {"USER=alice USERNAME=bob", "alice"},
      {"-u USER USERNAME=bob", "bob"},
      {"-u USER -u USERNAME", "Corvanta user"},
      {"USER= USERNAME=bob", ""},
      {"USER=$(printf '\\377') USERNAME=bob", "bob"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_shot_check(c.environment)["desktop_user_label"], c.label) << c.environment;
  }

  // Building the second home redirects the environment, so the call below works in this one.
  FreshHome blocked;
  const fs::path root = blocked.home() / "Pictures" / "Corvanta Library";
  fs::create_directories(root);
  // A plain file under that name makes creating the folder fail for any user, even root, whom
  // folder permissions would not stop.
  write_file(root / "settings", "a file where the settings folder goes");
  const json reply = one_shot_check("USER=alice");
  ASSERT_TRUE(reply.is_string()) << reply;
  EXPECT_TRUE(reply.get<std::string>().starts_with("unable to create settings folder: ")) << reply;
}

}  // namespace
}  // namespace corvanta::e2e
