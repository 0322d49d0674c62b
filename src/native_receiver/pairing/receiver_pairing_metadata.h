// The pairing status as the desktop reads it from one of its receivers, its
// check, and the checked form that reaches the web interface with the pairing
// link built here (never the link the receiver sent).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::pairing {

inline constexpr std::string_view kReceiverPairingUrlInvalid = "receiver pairing URL is invalid";
inline constexpr std::string_view kReceiverPairingProtocol =
    "receiver must use Corvanta pairing protocol v2 with a valid HTTPS public-key fingerprint";

// The nine keys of the receiver's pairing status that the desktop reads.
struct ReceiverPairingResponse {
  std::uint8_t protocol_version = 0;
  std::string receiver_name;
  std::optional<std::string> desktop_name;
  std::optional<std::string> backup_space_name;
  std::optional<std::string> backup_space_id;
  std::string base_url;
  std::string tls_public_key_sha256;
  std::optional<std::string> pairing_code;
  std::optional<std::string> pairing_code_expires_at;
};

struct ReceiverPairingMetadata {
  std::uint8_t protocol_version = 0;
  std::string receiver_name;
  std::string desktop_name;
  std::optional<std::string> backup_space_name;
  std::optional<std::string> backup_space_id;
  std::string base_url;
  std::string tls_public_key_sha256;
  std::optional<std::string> pairing_code;
  std::optional<std::string> pairing_code_expires_at;
  std::string pairing_url;

  bool operator==(const ReceiverPairingMetadata&) const = default;
};

// Exactly one JSON value: an object (other keys skipped, "duplicate field `{}`",
// "missing field `{}`") or an array of all nine values in table order.
[[nodiscard]] std::expected<ReceiverPairingResponse, std::string> read_receiver_pairing_response(
    std::string_view body);
// The same reading of a value already in memory.
[[nodiscard]] std::expected<ReceiverPairingResponse, std::string> read_receiver_pairing_value(
    const nlohmann::json& value);

// The base URL through validate_receiver_url, then protocol 2, https and a
// 64-digit hex fingerprint; the metadata with the link built here.
[[nodiscard]] std::expected<ReceiverPairingMetadata, std::string> validate_receiver_pairing(
    ReceiverPairingResponse response);

// "corvanta://pair?v=2&base_url=..&tls_public_key_sha256=.." with "&code=.." and
// "&expires_at=.." for each of the two that is not blank (trimmed, encoded).
[[nodiscard]] std::string build_pairing_url(std::string_view base_url, std::string_view tls_public_key_sha256,
                                            const std::optional<std::string>& pairing_code,
                                            const std::optional<std::string>& expires_at);

// Compact JSON, the ten keys in declaration order; none is "null".
[[nodiscard]] std::expected<std::string, std::string> write_receiver_pairing_metadata(
    const std::optional<ReceiverPairingMetadata>& metadata);

}  // namespace corvanta::native_receiver::pairing
