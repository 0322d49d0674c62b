// Development tool: starts one receiver on a backup folder, prints its URLs as one
// JSON line, and serves until SIGINT or SIGTERM. With --unpair-phones-in-index it
// instead takes the phones out of a stopped folder's stored index and prints
// {"changed":true|false}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>


#include <fmt/format.h>

#include "native_receiver/runtime/listeners.h"
#include "native_receiver/runtime/receiver_lifecycle.h"
#include "native_receiver/runtime/space_index_unpair.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/json_write.h"
#include "platform/host_name.h"
#include "platform/stop_signals.h"

namespace {

using corvanta::native_receiver::runtime::ReceiverStartRequest;

constexpr std::string_view kUsage =
    "usage: corvanta-receiver --root DIR [--url URL] [--port N] [--space-name NAME] [--space-id ID] "
    "[--archive-rule RULE] [--token-file PATH]\n"
    "       corvanta-receiver --unpair-phones-in-index DIR";

struct Options {
  Options() { request.create_missing_folder = true; }  // the desktop's starts never create it

  ReceiverStartRequest request;
  std::optional<std::filesystem::path> token_file;
};

// Accepts decimal digits only, without sign or spaces; leading zeros pass, so "00080" is 80. The
// limit of five characters keeps the sum at 99999 or less, far from overflow.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Has to come before the cast, which would turn 65536 into 0.
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Reads flags and values in pairs. An unknown flag, a flag without a value, a bad port or an
// absent root gives nullopt, which main answers with the usage text. When a flag is repeated, the
// last value wins.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  // The URL and the port are separate defaults: --port alone does not alter the URL here, nor
  // --url the port.
  options.request.receiver_url = "https://127.0.0.1:8765";
  options.request.preferred_port = 8765;
  bool have_root = false;
  std::optional<std::string> space_name;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[i + 1];
    if (flag == "--root") {
      options.request.backup_root = value;
      // An empty root counts as none, even after an earlier valid one.
      have_root = !value.empty();
    } else if (flag == "--url") {
      options.request.receiver_url = value;
    } else if (flag == "--port") {
      auto port = parse_port(value);
      if (!port) return std::nullopt;
      options.request.preferred_port = *port;
    } else if (flag == "--space-name") {
      space_name = value;
    } else if (flag == "--space-id") {
      options.request.backup_space_id = value;
    } else if (flag == "--archive-rule") {
      options.request.archive_rule = value;
    } else if (flag == "--token-file") {
      options.token_file = value;
    } else {
      return std::nullopt;
    }
  }
  if (!have_root) return std::nullopt;
  options.request.desktop_name = corvanta::platform::computer_host_name().value_or("Corvanta Desktop");
  // Waits until all flags are read, because the default is the last part of the final root:
  // "/srv/phone" gives "phone".
  options.request.backup_space_name =
      space_name.value_or(std::filesystem::path(options.request.backup_root).filename().string());
  return options;
}

// The stopped-space edit on one folder; its result as one JSON line.
int unpair_phones_in_index(std::string_view folder) {
  auto changed = corvanta::native_receiver::runtime::unpair_phones_in_space_index(folder);
  if (!changed) {
    fmt::print(stderr, "{}\n", changed.error());
    return 1;
  }
  // Doubled braces are fmt's escape for a single one, and a bool prints as true or false, so the
  // line is valid JSON.
  fmt::print("{{\"changed\":{}}}\n", *changed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the general parser, which would refuse this flag as unknown. It must come first
  // and be followed by exactly one folder.
  if (argc >= 2 && std::string_view(argv[1]) == "--unpair-phones-in-index") {
    if (argc != 3) {
      fmt::print(stderr, "{}\n", kUsage);
      return 2;
    }
    return unpair_phones_in_index(argv[2]);
  }
  auto options = parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}\n", kUsage);
    return 2;
  }
  // Must precede the receiver's start: threads inherit the signal mask of the thread that creates
  // them, and a stop signal that arrives during start-up stays pending until the wait below.
  const sigset_t stop_signals = corvanta::platform::block_stop_signals();
  // By default, writing to a connection the other side has closed would end the process.
  corvanta::native_receiver::runtime::ignore_sigpipe();

  namespace runtime = corvanta::native_receiver::runtime;
  runtime::NativeReceiverHandle handle;
  auto status = runtime::start_native_receiver(handle, options->request);
  if (!status) {
    fmt::print(stderr, "{}\n", status.error());
    return 1;
  }
  // Done before the JSON line is printed, so a caller that waits for that line finds the token
  // file already there. Mode 0600 limits the file to its owner.
  if (options->token_file) {
    auto session = runtime::running_receiver_desktop_session(handle);
    auto written = session ? corvanta::native_receiver::state::write_file_atomically(
                                 *options->token_file, session->desktop_token, 0600)
                           : std::expected<void, corvanta::platform::IoError>{};
    // Without a session, written holds an empty success, so its error may be read only when the
    // session exists; the message below chooses between the two in the same way.
    if (!session || !written) {
      fmt::print(stderr, "unable to write the Desktop token: {}\n",
                 session ? written.error().message : session.error());
      return 1;
    }
  }
  std::string line = "{\"receiver_url\":";
  corvanta::native_receiver::state::append_json_string(line, status->receiver_url);
  line += ",\"control_url\":";
  corvanta::native_receiver::state::append_json_string(line, status->control_url);
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  // Output to a pipe is buffered, and the process now waits for a signal; without the flush a
  // reader would not get the URLs until exit.
  std::fflush(stdout);

  corvanta::platform::wait_for_stop_signal(stop_signals);
  runtime::stop_native_receiver(handle);
  return 0;
}
