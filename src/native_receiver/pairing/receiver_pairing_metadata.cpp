/*
 * Turns the pairing status received from a receiver into checked metadata and writes that as JSON.
 * A body is read into a ReceiverPairingResponse through the field table below,
 * validate_receiver_pairing consumes the response and yields the metadata, and the writer
 * serializes it through the second table. Reading settles only the shape of the data, so the
 * address, protocol and fingerprint count as checked only once validation has succeeded. Failures
 * are passed on as text. The link builder is also used by the receiver's own status.
 */
#include "native_receiver/pairing/receiver_pairing_metadata.h"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "native_receiver/api/receiver_url.h"
#include "native_receiver/pairing/pairing_status.h"
#include "native_receiver/state/json_write.h"
#include "native_receiver/state/percent_encoding.h"
#include "native_receiver/state/record_codec.h"
#include "platform/text_trim.h"
#include "platform/url.h"

namespace corvanta::native_receiver::state {

// The order of the fields is the order of the values in the array form, so moving one changes what
// such a body means. The count in length_text is written by hand and has to follow the table.
template <>
struct RecordTraits<pairing::ReceiverPairingResponse> {
  using R = pairing::ReceiverPairingResponse;
  static constexpr std::string_view type_text = "struct ReceiverPairingResponse";
  static constexpr std::string_view length_text = "struct ReceiverPairingResponse with 9 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::uint8_t>{"protocol_version", &R::protocol_version},
      Field<R, std::string>{"receiver_name", &R::receiver_name},
      Field<R, std::optional<std::string>>{"desktop_name", &R::desktop_name, WhenAbsent::kRequiredInArray},
      Field<R, std::optional<std::string>>{"backup_space_name", &R::backup_space_name,
                                           WhenAbsent::kRequiredInArray},
      Field<R, std::optional<std::string>>{"backup_space_id", &R::backup_space_id, WhenAbsent::kRequiredInArray},
      Field<R, std::string>{"base_url", &R::base_url},
      Field<R, std::string>{"tls_public_key_sha256", &R::tls_public_key_sha256},
      Field<R, std::optional<std::string>>{"pairing_code", &R::pairing_code, WhenAbsent::kRequiredInArray},
      Field<R, std::optional<std::string>>{"pairing_code_expires_at", &R::pairing_code_expires_at,
                                           WhenAbsent::kRequiredInArray},
  };
};

// The keys are written in this order. Unlike in the response, desktop_name is a plain string,
// because validation always puts a name there or falls back to the receiver's.
template <>
struct RecordTraits<pairing::ReceiverPairingMetadata> {
  using R = pairing::ReceiverPairingMetadata;
  static constexpr std::string_view type_text = "struct ReceiverPairingMetadata";
  static constexpr std::string_view length_text = "struct ReceiverPairingMetadata with 10 elements";
  static constexpr auto fields = std::tuple{
      Field<R, std::uint8_t>{"protocol_version", &R::protocol_version},
      Field<R, std::string>{"receiver_name", &R::receiver_name},
      Field<R, std::string>{"desktop_name", &R::desktop_name},
      Field<R, std::optional<std::string>>{"backup_space_name", &R::backup_space_name},
      Field<R, std::optional<std::string>>{"backup_space_id", &R::backup_space_id},
      Field<R, std::string>{"base_url", &R::base_url},
      Field<R, std::string>{"tls_public_key_sha256", &R::tls_public_key_sha256},
      Field<R, std::optional<std::string>>{"pairing_code", &R::pairing_code},
      Field<R, std::optional<std::string>>{"pairing_code_expires_at", &R::pairing_code_expires_at},
      Field<R, std::string>{"pairing_url", &R::pairing_url},
  };
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::native_receiver::pairing {
namespace {

// 64 digits are the 32 bytes of a SHA-256 value. The length test also rejects an empty text, for
// which all_of alone would be true. Both letter cases pass, and the text is kept in the case it
// came in.
bool is_hex_fingerprint(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The encoded value of a query key that is present only when not blank.
void append_when_not_blank(std::string& url, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = platform::trim_unicode(*value);
  if (trimmed.empty()) return;
  // The trimmed text is encoded, so a code of " 4821 " adds "&code=4821". The leading "&" relies
  // on the link already having its first query key.
  url += fmt::format("&{}={}", key, state::percent_encode(trimmed));
}

}  // namespace

std::expected<ReceiverPairingResponse, std::string> read_receiver_pairing_response(std::string_view body) {
  return state::read_json_text(body, [](state::JsonReader& reader) {
    return state::read_record_json<ReceiverPairingResponse>(reader);
  });
}

std::expected<ReceiverPairingResponse, std::string> read_receiver_pairing_value(const nlohmann::json& value) {
  // The value is written out and parsed again so that both readers apply the same rules and give
  // the same error texts.
  std::string text;
  state::append_json_value(text, value);
  return read_receiver_pairing_response(text);
}

std::expected<ReceiverPairingMetadata, std::string> validate_receiver_pairing(ReceiverPairingResponse response) {
  // The address is checked first, so a response with both a bad address and a wrong protocol
  // version reports the address.
  auto base = api::validate_receiver_url(response.base_url);
  if (!base) return std::unexpected(std::move(base.error()));
  // The validated text is parsed, not the received one, so the scheme tested below belongs to the
  // same address that is stored and put in the link.
  const auto parsed = platform::parse_url(base->text);
  if (!parsed) return std::unexpected(std::string(kReceiverPairingUrlInvalid));
  // Three different failures share one message; the caller cannot tell from it which one occurred.
  if (response.protocol_version != kPairingProtocolVersion || parsed->scheme != "https" ||
      !is_hex_fingerprint(response.tls_public_key_sha256)) {
    return std::unexpected(std::string(kReceiverPairingProtocol));
  }
  // A desktop name that is absent or only white space is replaced by the receiver's name; any
  // other is kept as received, with its outer spaces.
  const bool named = response.desktop_name && !platform::trim_unicode(*response.desktop_name).empty();
  // receiver_name is copied, not moved, because the desktop_name initializer after it may still
  // need it. The other strings are moved out, so the response must not be read after this.
  ReceiverPairingMetadata metadata{
      .protocol_version = response.protocol_version,
      .receiver_name = response.receiver_name,
      .desktop_name = named ? std::move(*response.desktop_name) : response.receiver_name,
      .backup_space_name = std::move(response.backup_space_name),
      .backup_space_id = std::move(response.backup_space_id),
      .base_url = base->text,
      .tls_public_key_sha256 = std::move(response.tls_public_key_sha256),
      .pairing_code = std::move(response.pairing_code),
      .pairing_code_expires_at = std::move(response.pairing_code_expires_at),
      .pairing_url = {},
  };
  // The link is built last and from the metadata, since the response's strings have been moved
  // away by now.
  metadata.pairing_url = build_pairing_url(metadata.base_url, metadata.tls_public_key_sha256, metadata.pairing_code,
                                           metadata.pairing_code_expires_at);
  return metadata;
}

std::string build_pairing_url(std::string_view base_url, std::string_view tls_public_key_sha256,
                              const std::optional<std::string>& pairing_code,
                              const std::optional<std::string>& expires_at) {
  // These three keys are present even when a value is empty. Encoding keeps a "&" or "=" inside
  // the address from being read as the start of another key or value.
  std::string url = fmt::format("corvanta://pair?v={}&base_url={}&tls_public_key_sha256={}", kPairingProtocolVersion,
                                state::percent_encode(base_url), state::percent_encode(tls_public_key_sha256));
  append_when_not_blank(url, "code", pairing_code);
  append_when_not_blank(url, "expires_at", expires_at);
  return url;
}

std::expected<std::string, std::string> write_receiver_pairing_metadata(
    const std::optional<ReceiverPairingMetadata>& metadata) {
  // Absent metadata is a success with the JSON text null, not an error.
  if (!metadata) return std::string("null");
  std::string out;
  // When writing fails, whatever has already reached the buffer is dropped and only the error is
  // returned.
  if (auto written = state::write_record_json(out, *metadata); !written) return std::unexpected(written.error());
  return out;
}

}  // namespace corvanta::native_receiver::pairing
