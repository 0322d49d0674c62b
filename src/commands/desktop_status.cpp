/*
 * Builds the desktop status record from the settings, the session and the receiver, and keeps the
 * last live figures in a small JSON file. Both record types go to and from JSON through the field
 * tables below. A status starts as a fixed record with zero figures, and a library summary is then
 * laid over it. In the live path a successful summary is also written to the cache, which is read
 * back when the session holds no token. Receiver errors become text in receiver_state, so callers
 * still get a full record.
 */
#include "commands/desktop_status.h"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "desktop/json_layout.h"
#include "desktop/known_library_roots.h"
#include "desktop/receiver_client.h"
#include "desktop/settings_file.h"
#include "native_receiver/state/record_codec.h"
#include "native_receiver/state/utf8_text.h"
#include "platform/env.h"
#include "platform/text_trim.h"
#include "platform/utc_time.h"

namespace corvanta::native_receiver::state {

// Field table for the record sent out as JSON. The table sets both the key names and their order,
// so a new struct member stays out of the text until it is listed here.
template <>
struct RecordTraits<commands::DesktopStatus> {
  using R = commands::DesktopStatus;
  static constexpr std::string_view type_text = "struct DesktopStatus";
  // The element count is written by hand and has to follow the number of entries in fields, here
  // 11.
  static constexpr std::string_view length_text = "struct DesktopStatus with 11 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"desktop_name", &R::desktop_name},
      Field<R, std::string>{"backup_root", &R::backup_root},
      Field<R, std::string>{"receiver_state", &R::receiver_state},
      Field<R, std::string>{"receiver_url", &R::receiver_url},
      Field<R, std::string>{"pairing_code", &R::pairing_code},
      Field<R, std::uint32_t>{"verified_resources", &R::verified_resources},
      Field<R, std::uint64_t>{"verified_bytes", &R::verified_bytes},
      Field<R, std::uint32_t>{"paired_devices", &R::paired_devices},
      Field<R, std::optional<std::string>>{"last_upload_at", &R::last_upload_at, WhenAbsent::kDefault},
      Field<R, std::string>{"cache_state", &R::cache_state},
      Field<R, std::optional<std::string>>{"cached_at", &R::cached_at, WhenAbsent::kDefault},
  };
};

// The cache leaves out pairing_code and cache_state. cached_at is plain text here, so a file
// without it is rejected, while last_upload_at may be missing.
template <>
struct RecordTraits<commands::DesktopStatusCache> {
  using R = commands::DesktopStatusCache;
  static constexpr std::string_view type_text = "struct DesktopStatusCache";
  static constexpr std::string_view length_text = "struct DesktopStatusCache with 9 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::string>{"desktop_name", &R::desktop_name},
      Field<R, std::string>{"backup_root", &R::backup_root},
      Field<R, std::string>{"receiver_state", &R::receiver_state},
      Field<R, std::string>{"receiver_url", &R::receiver_url},
      Field<R, std::uint32_t>{"verified_resources", &R::verified_resources},
      Field<R, std::uint64_t>{"verified_bytes", &R::verified_bytes},
      Field<R, std::uint32_t>{"paired_devices", &R::paired_devices},
      Field<R, std::optional<std::string>>{"last_upload_at", &R::last_upload_at, WhenAbsent::kDefault},
      Field<R, std::string>{"cached_at", &R::cached_at},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::commands {
namespace {

namespace state = native_receiver::state;

constexpr std::string_view kDesktopName = "Corvanta Desktop";
// Used only to build the loopback address when the session supplies no receiver URL.
constexpr std::uint16_t kDefaultReceiverPort = 8765;

// A native path is raw bytes and need not be valid UTF-8, but JSON text must be, so the conversion
// happens before the path enters a record.
std::string path_text(const std::filesystem::path& path) { return state::lossy_utf8(path.native()); }

std::string loopback_receiver_url() { return fmt::format("https://127.0.0.1:{}", kDefaultReceiverPort); }

// Common starting point for records not taken from the cache. Counts stay 0, the optional times
// stay unset and pairing_code stays empty. cache_state is "live" even when no receiver has been
// contacted, because it only tells the record apart from a cached one.
DesktopStatus fixed_record(std::string backup_root, std::string receiver_state, std::string receiver_url) {
  DesktopStatus status;
  status.desktop_name = kDesktopName;
  status.backup_root = std::move(backup_root);
  status.receiver_state = std::move(receiver_state);
  status.receiver_url = std::move(receiver_url);
  status.cache_state = "live";
  return status;
}

// A whole number written without fraction or exponent, within 0..Max.
template <typename T>
T whole_number(const nlohmann::json& summary, std::string_view key) {
  const auto it = summary.find(key);
  if (it == summary.end() || !it->is_number_integer()) return 0;
  // The JSON library stores signed and unsigned integers apart, so values above the signed 64-bit
  // range must be read through this branch.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value <= std::numeric_limits<T>::max() ? static_cast<T>(value) : 0;
  }
  const auto value = it->get<std::int64_t>();
  // The sign is tested before the cast; otherwise -1 would turn into the largest unsigned value
  // and pass as a 64-bit count.
  return value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<T>::max() ? static_cast<T>(value)
                                                                                           : 0;
}

// Missing, non-text and blank values all come back as nothing, so callers have one case to handle.
// "  /data " gives "/data".
std::optional<std::string> trimmed_text(const nlohmann::json& summary, std::string_view key) {
  const auto it = summary.find(key);
  if (it == summary.end() || !it->is_string()) return std::nullopt;
  const std::string_view trimmed = platform::trim_unicode(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::filesystem::path desktop_status_cache_path() {
  return desktop::desktop_settings_path().replace_filename("desktop-status-cache.json");
}

std::optional<DesktopStatusCache> read_desktop_status_cache() {
  std::ifstream in(desktop_status_cache_path(), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  auto cache = state::read_json_text(
      text, [](state::JsonReader& reader) { return state::read_record_json<DesktopStatusCache>(reader); });
  // A file that does not parse is treated like one that is absent, and callers carry on with their
  // defaults.
  if (!cache) return std::nullopt;
  return std::move(*cache);
}

std::expected<void, std::string> write_desktop_status_cache(const DesktopStatus& status) {
  const std::filesystem::path path = desktop_status_cache_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected("unable to create status cache folder: " +
                           platform::io_error_from_errno(ec.value()).to_string());
  }
  // The receiver state is stored as it stands, but the cached branch of desktop_status replaces it
  // on reading. The time is taken now, not from the status.
  const DesktopStatusCache cache{.desktop_name = status.desktop_name,
                                 .backup_root = status.backup_root,
                                 .receiver_state = status.receiver_state,
                                 .receiver_url = status.receiver_url,
                                 .verified_resources = status.verified_resources,
                                 .verified_bytes = status.verified_bytes,
                                 .paired_devices = status.paired_devices,
                                 .last_upload_at = status.last_upload_at,
                                 .cached_at = platform::unix_now_seconds_text()};
  std::string compact;
  if (auto written = state::write_record_json(compact, cache); !written) {
    return std::unexpected("unable to serialize desktop status cache: " + written.error());
  }
  const std::string bytes = desktop::pretty_json_layout(compact);

  // Mode 0644, reduced by the umask, applies only when the file is created; an existing file keeps
  // its permissions.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    return std::unexpected("unable to write desktop status cache: " + platform::io_error_from_errno(errno).to_string());
  }
  if (auto written = platform::write_all(fd.get(), std::as_bytes(std::span(bytes))); !written) {
    return std::unexpected("unable to write desktop status cache: " + written.error().to_string());
  }
  return {};
}

// A summary that is not an object changes nothing. Otherwise the fields are treated differently: a
// blank or missing backup_root keeps the one already in status, while the three counts and
// last_upload_at are overwritten, falling to 0 or unset.
void apply_library_summary(DesktopStatus& status, const nlohmann::json& summary) {
  if (!summary.is_object()) return;
  if (auto root = trimmed_text(summary, "backup_root")) status.backup_root = std::move(*root);
  status.verified_resources = whole_number<std::uint32_t>(summary, "verified_resources");
  status.verified_bytes = whole_number<std::uint64_t>(summary, "verified_bytes");
  status.paired_devices = whole_number<std::uint32_t>(summary, "device_count");
  status.last_upload_at = trimmed_text(summary, "latest_upload_at");
}

DesktopStatus library_summary_status(const nlohmann::json& summary, std::string receiver_url) {
  DesktopStatus status = fixed_record(path_text(desktop::effective_backup_root(desktop::load_desktop_settings_or_default())),
                                      "Pair in Settings", std::move(receiver_url));
  // Only the name is borrowed from the cache. Its figures are ignored because the summary passed
  // in is newer.
  if (auto cache = read_desktop_status_cache(); cache && !platform::trim_unicode(cache->desktop_name).empty()) {
    status.desktop_name = std::move(cache->desktop_name);
  }
  apply_library_summary(status, summary);
  return status;
}

// Works through the cases in order: folder not confirmed, no token, receiver down, summary
// refused, success. Each early return leaves the later steps undone, so without a confirmed folder
// neither the session nor the network is touched.
DesktopStatus desktop_status(desktop::ReceiverSession& session) {
  const desktop::DesktopSettings settings = desktop::load_desktop_settings_or_default();
  if (!settings.backup_root_confirmed) {
    return fixed_record(path_text(desktop::default_library_root()), "Choose backup directory",
                        loopback_receiver_url());
  }

  std::optional<std::string> receiver_url;
  std::optional<std::string> token;
  // Copies the two values inside this block so the session lock is released before the network
  // calls below. If the lock cannot be had, both stay empty and the call goes on as if unpaired.
  if (auto fields = session.fields.lock()) {
    receiver_url = (*fields)->receiver_url;
    token = (*fields)->desktop_token;
  }

  if (!token) {
    if (auto cache = read_desktop_status_cache()) {
      // Figures, name and URL come from the file, but the state text is fixed because the stored
      // one describes an earlier contact. cached_at tells the reader how old the figures are.
      return DesktopStatus{.desktop_name = std::move(cache->desktop_name),
                           .backup_root = std::move(cache->backup_root),
                           .receiver_state = "Pair in Settings",
                           .receiver_url = std::move(cache->receiver_url),
                           .pairing_code = {},
                           .verified_resources = cache->verified_resources,
                           .verified_bytes = cache->verified_bytes,
                           .paired_devices = cache->paired_devices,
                           .last_upload_at = std::move(cache->last_upload_at),
                           .cache_state = "cached",
                           .cached_at = std::move(cache->cached_at)};
    }
  }

  DesktopStatus status = fixed_record(path_text(desktop::effective_backup_root(settings)), "Pair in Settings",
                                      receiver_url.value_or(loopback_receiver_url()));
  // Reached without a token when there was no usable cache either; the record then carries zero
  // figures.
  if (!token) return status;

  // Health is asked first and without the token, so a receiver that is down is reported as such
  // and not as a failed summary.
  auto health = desktop::get_receiver_health(status.receiver_url);
  if (!health) {
    status.receiver_state = "Receiver unavailable: " + health.error();
    return status;
  }
  // A status of "ok" from a service "receiver" reads "ok: receiver". This text stays in the record
  // only if the summary succeeds too.
  status.receiver_state = fmt::format("{}: {}", health->status, health->service);
  auto summary = desktop::get_receiver_json(status.receiver_url, "/api/v1/library/summary", *token);
  if (!summary) {
    status.receiver_state = "Library summary unavailable: " + summary.error();
    // Returning here leaves the cache file alone, so the last good figures survive a failed
    // summary.
    return status;
  }
  desktop::remember_reported_library_root(session, *summary);
  // The figures must be in place before the record is cached. A failed cache write is dropped,
  // since the live record is still good to return.
  apply_library_summary(status, *summary);
  (void)write_desktop_status_cache(status);
  return status;
}

std::string serialize_desktop_status(const DesktopStatus& status) {
  std::string out;
  // Every field is a text or a number, so the writer cannot fail.
  (void)state::write_record_json(out, status);
  return out;
}

}  // namespace corvanta::commands
