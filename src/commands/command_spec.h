// One row of a command table: name, arguments in reading order, mode, join prefix
// and body. The program's table is command_table(); tests drive the dispatcher with
// tables of their own.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.h"
#include "commands/command_call.h"
#include "commands/state_registry.h"

namespace corvanta::app_updates {
struct AppUpdateHost;
}
namespace corvanta::file_dialogs {
class FileDialogService;
}

namespace corvanta::commands {

enum class CommandMode : std::uint8_t {
  kSync,       // on the sync lane, one call at a time in arrival order
  kAsync,      // as a task on the worker pool
  kAsyncPool,  // a task whose blocking part runs as one job on the blocking pool
};

// A body's result: the reply's JSON text, or the plain error text.
using CommandResult = std::expected<std::string, std::string>;

// The shell's services that bodies may ask for (the dev host and the window each
// have their own form).
class CommandShell {
 public:
  virtual ~CommandShell() = default;
  // What the shell lends the update commands (exit steps, single instance, tray
  // pause and resume, the monitor); null while it lends none.
  virtual const app_updates::AppUpdateHost* app_update_host() const { return nullptr; }
  // Lets the web view load exactly this canonical file through the asset
  // protocol; a shell that serves no assets refuses.
  virtual std::expected<void, std::string> allow_asset_file(const std::filesystem::path&) {
    return std::unexpected(std::string("asset protocol is not available"));
  }
  // The file dialogs that start-up installs (the GTK choosers in the window, the
  // scripted ones on the development host); they must outlive every command. Null
  // when none is installed: the dialog commands then fail with
  // kFileDialogsUnavailable.
  virtual corvanta::file_dialogs::FileDialogService* file_dialogs() const { return nullptr; }
  // Where the shell serves allowed files, the URL an allowed file's encoded path is
  // appended to: the window's "http://127.0.0.1:{port}/asset/{token}/", or the dev
  // host's "{origin}/asset/".
  virtual std::string asset_url_prefix() const { return "asset://localhost/"; }
  // The body of the command reveal_main_window: the window's reveal rules, run
  // where the window lives. A shell without a window has none to show.
  virtual std::expected<void, std::string> reveal_main_window() {
    return std::unexpected(std::string("main window is not available"));
  }
};

// The application handle: the managed states and the shell.
struct CommandApp {
  const StateRegistry& states;
  CommandShell* shell = nullptr;
};

struct CommandContext {
  const CommandApp& app;
  CommandWindow* window;  // the calling window, or null
};

// A lookup of a managed state inside a blocking part that finds none aborts the
// part; the command then answers with its join failure.
class StateNotRegistered : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a blocking part may reach: the application's states, looked up by name.
class BlockingContext {
 public:
  explicit BlockingContext(const CommandApp& app) : app_(app) {}
  const CommandApp& app() const { return app_; }
  template <typename T>
  T& state(std::string_view name) const {
    T* found = app_.states.find<T>(name);
    if (!found) throw StateNotRegistered("state `" + std::string(name) + "` is not registered");
    return *found;
  }

 private:
  const CommandApp& app_;
};

using CommandBody = std::function<CommandResult(const CommandArgs&, const CommandContext&)>;
using BlockingBody = std::function<CommandResult(const CommandArgs&, const BlockingContext&)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  CommandMode mode = CommandMode::kSync;
  std::string_view join_prefix;  // kAsyncPool only
  CommandBody body;              // kSync and kAsync
  BlockingBody blocking;         // kAsyncPool
};

inline CommandSpec sync_command(std::string_view name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{name, std::move(args), CommandMode::kSync, {}, std::move(body), {}};
}
inline CommandSpec async_command(std::string_view name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{name, std::move(args), CommandMode::kAsync, {}, std::move(body), {}};
}
inline CommandSpec pool_command(std::string_view name, std::vector<ArgSpec> args,
                                std::string_view join_prefix, BlockingBody blocking) {
  return CommandSpec{name, std::move(args), CommandMode::kAsyncPool, join_prefix, {}, std::move(blocking)};
}

}  // namespace corvanta::commands
