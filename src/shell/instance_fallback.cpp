/*
 * Settles which process is the primary by a non-blocking flock, and carries a later launch to it
 * over a Unix socket. The lock decides, not the socket file: take() gets the lock first and only
 * then replaces the socket, and hand_over_to_primary() retries its connect to cover that gap. On
 * the wire a launch is a run of NUL-ended fields closed by end of stream, answered with one byte.
 * listen() serves the peers on the GLib main loop.
 */
#include "shell/instance_fallback.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <glib-unix.h>

namespace corvanta::shell {
namespace {

std::string os_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Not a link another user planted: lstat, owner and mode are checked.
std::expected<std::filesystem::path, std::string> private_runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime);
  }
  std::filesystem::path folder = "/tmp/corvanta-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error("unable to create " + folder.string()));
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error("unable to inspect " + folder.string()));
  // lstat reports a symbolic link as a link, so S_ISDIR refuses it. Any group or other bit refuses
  // the folder too: 0755 & 0077 is 0055, while 0700 gives 0.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0077) != 0) {
    return std::unexpected(folder.string() + " is not a private folder of this user");
  }
  return folder;
}

namespace {

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal size is refused as well, so that the zeroed array keeps at least one NUL after the
  // path.
  if (path.native().size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + path.string());
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// Reads until the peer shuts down its writing side. It runs on the main loop, which a silent peer
// can hold for one second per read; the timeout then fails the read and the launch is dropped.
std::optional<HandedOver> read_launch(int fd) {
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > 1 << 20) return std::nullopt;
  }
  // The working directory, then each argument, each ended by a NUL.
  std::vector<std::string> fields;
  // With NUL shown as |, "/home|app|-x|" gives end 5, 9 and 12 and the fields /home, app and -x;
  // start then reaches 13, the size. An empty argument stays as an empty field, and bytes after
  // the last NUL void the whole launch.
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  if (fields.empty()) return std::nullopt;
  HandedOver launch{fields.front(), {fields.begin() + 1, fields.end()}};
  return launch;
}

}  // namespace

std::expected<std::optional<InstanceFallback>, std::string> InstanceFallback::take(const std::string& app_id) {
  auto folder = private_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  const std::filesystem::path lock_path = *folder / (app_id + ".lock");
  platform::UniqueFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return std::unexpected(os_error("unable to open " + lock_path.string()));
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // Another open of the file holds the lock. The empty optional, unlike an error, tells the
    // caller that a primary exists to hand over to.
    if (errno == EWOULDBLOCK) return std::optional<InstanceFallback>();
    return std::unexpected(os_error("unable to lock " + lock_path.string()));
  }
  InstanceFallback primary;
  primary.lock_ = std::move(lock);
  primary.socket_path_ = *folder / (app_id + ".sock");
  auto address = socket_address(primary.socket_path_);
  if (!address) return std::unexpected(address.error());
  // Holding the lock, a socket left by an earlier run is stale.
  unlink(primary.socket_path_.c_str());
  primary.listener_ = platform::UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!primary.listener_.valid() ||
      bind(primary.listener_.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(primary.listener_.get(), 8) != 0) {
    return std::unexpected(os_error("unable to listen on " + primary.socket_path_.string()));
  }
  return std::optional<InstanceFallback>(std::move(primary));
}

// The watch keeps this object's address, so the object must not be moved from here on.
void InstanceFallback::listen(std::function<void(HandedOver)> handler) {
  handler_ = std::move(handler);
  watch_ = g_unix_fd_add(
      listener_.get(), G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto& self = *static_cast<InstanceFallback*>(data);
        platform::UniqueFd peer(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) return G_SOURCE_CONTINUE;
        auto launch = read_launch(peer.get());
        const char done = '0';
        (void)!write(peer.get(), &done, 1);
        // Answered and closed before the handler runs, so the second launch does not wait for the
        // handler's work.
        peer.reset();
        if (launch) self.handler_(std::move(*launch));
        return G_SOURCE_CONTINUE;
      },
      this);
}

void InstanceFallback::give_up() {
  if (watch_ != 0) g_source_remove(watch_);
  watch_ = 0;
  // The socket file goes while the lock is still held; after the release the path could be a new
  // primary's. A second call finds no valid listener and unlinks nothing.
  if (listener_.valid()) unlink(socket_path_.c_str());
  listener_.reset();
  lock_.reset();
}

// Leaves the socket file on disk unless give_up() ran; the next take() unlinks it.
InstanceFallback::~InstanceFallback() {
  if (watch_ != 0) g_source_remove(watch_);
}

std::expected<void, std::string> hand_over_to_primary(const std::string& app_id, const HandedOver& launch) {
  auto folder = private_runtime_folder();
  if (!folder) return std::unexpected(folder.error());
  auto address = socket_address(*folder / (app_id + ".sock"));
  if (!address) return std::unexpected(address.error());
  std::string bytes = launch.working_directory + '\0';
  for (const std::string& argument : launch.arguments) bytes += argument + '\0';
  // The primary may still be starting: it takes the lock before it listens.
  for (int attempt = 0;; ++attempt) {
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(os_error("unable to create a socket"));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote = write(fd.get(), bytes.data() + sent, bytes.size() - sent);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return std::unexpected(os_error("unable to hand over to the running instance"));
        sent += static_cast<std::size_t>(wrote);
      }
      // read_launch() stops at end of stream: without this it would run into its timeout and drop
      // the launch.
      shutdown(fd.get(), SHUT_WR);
      char done = 0;
      if (read(fd.get(), &done, 1) != 1) return std::unexpected(std::string("the running instance did not answer"));
      return {};
    }
    // Any connect failure is retried, with 50 pauses of 100 ms, so about 5 seconds pass before
    // giving up.
    if (attempt >= 50) return std::unexpected(os_error("unable to reach the running instance"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace corvanta::shell
