// A stand-in for the program in the restart test: it holds a single-instance lock
// and a descriptor that nothing closes, checks for an update, installs it over its
// own executable and restarts. The image it restarts into is its own bytes with a
// release mark appended; that image reports what it found and ends.
//
//   update_restart_probe REPORT ENDPOINT PUBKEY_FILE CA_FILE LOCK_FILE [ARGS...]
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "app_updates/app_updates.h"

namespace {

constexpr std::string_view kReleaseMark = "\ncorvanta-release-1.0.2\n";

std::string report_path;

void report(const std::string& line) {
  std::ofstream(report_path, std::ios::app) << line << "\n";
}

std::string read_whole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string open_descriptors() {
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) continue;
    list += (list.empty() ? "" : ",") + std::string(entry->d_name);
  }
  ::closedir(dir);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  report_path = argv[1];
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").native();
  const bool restarted = read_whole("/proc/self/exe").ends_with(kReleaseMark);
  const std::string descriptors = open_descriptors();

  int lock = ::open(argv[5], O_RDWR | O_CREAT, 0600);  // deliberately inheritable
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    report("instance busy");
    return 3;
  }
  std::string arguments;
  for (int i = 1; i < argc; ++i) arguments += std::string(i > 1 ? "|" : "") + argv[i];
  if (restarted) {
    report(fmt::format("restarted pid={} exe={} fds={} args={}", ::getpid(), exe, descriptors, arguments));
    return 0;
  }
  int stray[2];
  (void)::socketpair(AF_UNIX, SOCK_STREAM, 0, stray);  // like a bus connection nobody closes
  report(fmt::format("started pid={} args={}", ::getpid(), arguments));

  namespace updates = corvanta::app_updates;
  updates::AppUpdateHost host;
  host.context.plugins = {{"updater",
                           {{"endpoints", {argv[2]}}, {"pubkey", read_whole(argv[3])}, {"requireSignedVersion", true}}}};
  host.context.package_version = "1.0.1";
  host.context.ca_file = argv[4];
  host.background_active_upload_count = [] { return std::uint64_t{0}; };
  host.backup_space_paths = [] { return std::vector<std::string>{}; };
  host.tray_receivers_paused = [] { return std::expected<bool, std::string>(false); };
  host.pause_receivers_from_tray = [] {
    report("pause");
    return std::expected<void, std::string>();
  };
  host.resume_receivers_from_tray = [] {
    report("resume");
    return std::expected<void, std::string>();
  };
  host.run_exit_steps = [] { report("exit steps"); };
  host.give_up_single_instance = [lock] {
    ::flock(lock, LOCK_UN);
    ::close(lock);
    report("single instance given up");
  };
  updates::PendingAppUpdate pending;
  auto status = updates::check_for_app_update(host, pending);
  if (!status) {
    report(fmt::format("check {}", updates::app_update_error_text(status.error())));
    return 1;
  }
  report(fmt::format("offered {}", status->available_version.value_or("nothing")));
  report(fmt::format("install {}", updates::app_update_error_text(updates::install_app_update(host, pending))));
  return 1;
}
