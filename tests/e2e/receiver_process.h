// The corvanta-receiver tool run as a child process: started with its command line,
// read for its one JSON line, and stopped with a signal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvanta::e2e {

class ReceiverProcess {
 public:
  // Starts the tool with these arguments; stderr goes to `stderr_path`.
  ReceiverProcess(const std::vector<std::string>& arguments, const std::filesystem::path& stderr_path);
  // Another tool of the tests (the development host), started the same way.
  ReceiverProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& stderr_path);
  ~ReceiverProcess();
  ReceiverProcess(const ReceiverProcess&) = delete;
  ReceiverProcess& operator=(const ReceiverProcess&) = delete;

  // The first line on stdout, or none when the tool closed stdout (or 30 s passed).
  std::optional<std::string> read_line();
  // Sends the signal and waits: the exit status, or -1 for an abnormal end.
  int stop(int signal_number);
  // Waits for the tool to end on its own.
  int wait();
  // While it runs; -1 once it was waited for.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_local_port();

}  // namespace corvanta::e2e
