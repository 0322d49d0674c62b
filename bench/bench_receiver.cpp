/*
 * Fills an index on disk and then runs a receiver over it within the benchmark's process, one
 * object owning the folder, the port and the handle. The index is stored before the receiver
 * starts, and the data folder variable is set before either. Once the object exists, an early
 * error return destroys it, so a failed start goes through the same stop and removal as a normal
 * end.
 */
#include "bench_receiver.h"

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "native_receiver/state/index_store.h"

namespace corvanta::bench {

namespace state = native_receiver::state;
namespace runtime = native_receiver::runtime;

std::expected<std::unique_ptr<BenchReceiver>, std::string> BenchReceiver::start(
    std::string_view name, const state::NativeReceiverPersist& persist) {
  std::string pattern = fmt::format("/tmp/corvanta-{}-bench-XXXXXX", name);
  // mkdtemp replaces the X's in place, so from here on pattern is the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected("cannot make the scratch folder " + pattern);
  std::unique_ptr<BenchReceiver> receiver(new BenchReceiver());
  receiver->work_ = pattern;
  ::setenv("XDG_DATA_HOME", (receiver->work_ / "data").c_str(), 1);
  receiver->root_ = receiver->work_ / "space";
  std::filesystem::create_directories(receiver->root_);
  {
    auto text = state::native_receiver_persist_to_json(persist);
    if (!text) return std::unexpected(text.error());
    if (auto stored = state::store_backup_space_receiver_index(receiver->root_, *text); !stored) {
      return std::unexpected(stored.error());
    }
  }
  // The port falls in 18000 to 37999: process 45678 gives 5678 and so port 23678.
  receiver->port_ = 18000 + static_cast<std::uint16_t>(::getpid() % 20000);
  runtime::ReceiverStartRequest request{.receiver_url = fmt::format("https://127.0.0.1:{}", receiver->port_),
                                        .preferred_port = receiver->port_,
                                        .backup_root = receiver->root_,
                                        .desktop_name = "Bench",
                                        .backup_space_name = "Bench",
                                        .backup_space_id = std::nullopt,
                                        .archive_rule = "",
                                        .port_range = {1, 0},
                                        .expected_volume = std::nullopt,
                                        .create_missing_folder = true};
  if (auto started = runtime::start_native_receiver(receiver->handle_, request); !started) {
    return std::unexpected(started.error());
  }
  return receiver;
}

BenchReceiver::~BenchReceiver() {
  runtime::stop_native_receiver(handle_);
  // With an error code, a failed removal is dropped instead of thrown out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

}  // namespace corvanta::bench
