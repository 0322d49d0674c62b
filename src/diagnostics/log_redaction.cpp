/*
 * Makes a log line shareable by cutting it into tokens at white space and passing them through a
 * chain of rules. A pending bearer word claims the next token whole; then come the bearer word
 * itself, phrase keys whose value may span several tokens, and single-token keys. Tokens that
 * these leave, with or without a replaced value, go on to the bare-token rule, which knows URLs,
 * paths, digests, device tokens and addresses by their form. The pending bearer flag links one
 * token to the next, so the order is strictly left to right.
 */
#include "diagnostics/log_redaction.h"

#include <algorithm>
#include <array>
#include <optional>

#include "diagnostics/address_redaction.h"
#include "diagnostics/name_redaction.h"
#include "diagnostics/redaction_text.h"
#include "native_receiver/state/device_constants.h"
#include "platform/text_trim.h"

namespace corvanta::diagnostics {
namespace {

using namespace std::string_view_literals;

enum class PhraseReplacement { kRedacted, kLocalPath, kMediaFile };
enum class KeyReplacement { kRedacted, kReceiverUrl, kPairingUrl, kSha256, kIdentifier, kAddress, kTarget };

struct PhraseKey {
  std::string_view key;
  PhraseReplacement replacement;
};
struct TableKey {
  std::string_view key;
  KeyReplacement replacement;
};

// Values under these keys may contain blanks, so the tokens up to the next keyed one belong to
// them. An entry must be in lower case, as it is compared exactly with the lower-cased key of a
// token.
constexpr std::array kPhraseKeys = {
    PhraseKey{"ssid", PhraseReplacement::kRedacted},
    PhraseKey{"device_name", PhraseReplacement::kRedacted},
    PhraseKey{"display_name", PhraseReplacement::kRedacted},
    PhraseKey{"backup_space", PhraseReplacement::kRedacted},
    PhraseKey{"receiver_name", PhraseReplacement::kRedacted},
    PhraseKey{"backup_space_name", PhraseReplacement::kRedacted},
    PhraseKey{"client_device_name", PhraseReplacement::kRedacted},
    PhraseKey{"user_assigned_name", PhraseReplacement::kRedacted},
    PhraseKey{"path", PhraseReplacement::kLocalPath},
    PhraseKey{"source", PhraseReplacement::kLocalPath},
    PhraseKey{"tmp_root", PhraseReplacement::kLocalPath},
    PhraseKey{"temp_path", PhraseReplacement::kLocalPath},
    PhraseKey{"final_path", PhraseReplacement::kLocalPath},
    PhraseKey{"backup_root", PhraseReplacement::kLocalPath},
    PhraseKey{"file", PhraseReplacement::kMediaFile},
    PhraseKey{"filename", PhraseReplacement::kMediaFile},
    PhraseKey{"resource_filename", PhraseReplacement::kMediaFile},
};

constexpr std::array kTableKeys = {
    TableKey{"key", KeyReplacement::kRedacted},
    TableKey{"auth", KeyReplacement::kRedacted},
    TableKey{"token", KeyReplacement::kRedacted},
    TableKey{"secret", KeyReplacement::kRedacted},
    TableKey{"auth_token", KeyReplacement::kRedacted},
    TableKey{"fingerprint", KeyReplacement::kRedacted},
    TableKey{"pairing_code", KeyReplacement::kRedacted},
    TableKey{"authorization", KeyReplacement::kRedacted},
    TableKey{"tls_public_key_sha256", KeyReplacement::kRedacted},
    TableKey{"url", KeyReplacement::kReceiverUrl},
    TableKey{"base_url", KeyReplacement::kReceiverUrl},
    TableKey{"receiver_url", KeyReplacement::kReceiverUrl},
    TableKey{"pairing_url", KeyReplacement::kPairingUrl},
    TableKey{"hash", KeyReplacement::kSha256},
    TableKey{"sha256", KeyReplacement::kSha256},
    TableKey{"udid", KeyReplacement::kIdentifier},
    TableKey{"asset_id", KeyReplacement::kIdentifier},
    TableKey{"device_id", KeyReplacement::kIdentifier},
    TableKey{"upload_id", KeyReplacement::kIdentifier},
    TableKey{"resource_id", KeyReplacement::kIdentifier},
    TableKey{"backup_space_id", KeyReplacement::kIdentifier},
    TableKey{"client_device_id", KeyReplacement::kIdentifier},
    TableKey{"peer", KeyReplacement::kAddress},
    TableKey{"from", KeyReplacement::kAddress},
    TableKey{"remote", KeyReplacement::kAddress},
    TableKey{"remote_addr", KeyReplacement::kAddress},
    TableKey{"client_addr", KeyReplacement::kAddress},
    TableKey{"target", KeyReplacement::kTarget},
};

// Case-sensitive path prefixes that mark a bare token as a local path: the
// macOS ones and the Linux homes and mount points.
constexpr std::array kLocalPathPrefixes = {
    "/Users/"sv, "/Volumes/"sv, "/private/var/"sv, "/var/folders/"sv, "/home/"sv,
    "/root/"sv,  "/media/"sv,   "/mnt/"sv,         "/run/media/"sv,
};

// The scheme is matched in any letter case, the folders exactly. Each prefix ends in a slash, so
// "/mnt/disk" is a local path and "/mntdisk" is not.
bool is_local_path(std::string_view text) {
  return ascii_istarts_with(text, "file://") ||
         std::any_of(kLocalPathPrefixes.begin(), kLocalPathPrefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

constexpr std::string_view kBareTokenBrackets = "\"'(),;[]{}";
constexpr std::size_t kKeyBufferSize = 32;  // longer than every key of both tables

// One token cut at its first "=". raw_key stays untrimmed and in its own case because the output
// repeats it; lower_key is good until the buffer is filled for the next token.
struct KeyedToken {
  std::string_view raw_key;
  std::string_view value;
  std::string_view lower_key;  // points into the caller's buffer; empty when too long
  bool long_key = false;
};

// The key of a token: the text before its first "=", trimmed of non-key characters
// at both ends, in ASCII lower case; nothing when there is no "=" or that is empty.
std::optional<KeyedToken> token_key(std::string_view token, std::array<char, kKeyBufferSize>& buffer) {
  const std::size_t equals = token.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view raw_key = token.substr(0, equals);
  const std::string_view trimmed = trim_to(raw_key, is_key_char);
  if (trimmed.empty()) return std::nullopt;
  // A key of exactly 32 characters still fits. A longer one cannot be in a table, but it is still
  // returned, so that its value gets the address and path checks.
  KeyedToken keyed{raw_key, token.substr(equals + 1), {}, trimmed.size() > buffer.size()};
  if (!keyed.long_key) {
    std::transform(trimmed.begin(), trimmed.end(), buffer.begin(), ascii_lower);
    keyed.lower_key = std::string_view(buffer.data(), trimmed.size());
  }
  return keyed;
}

// Agrees with token_key on what has a key, over-long keys included, but needs no buffer. It
// decides where a phrase ends.
bool has_key(std::string_view token) {
  const std::size_t equals = token.find('=');
  return equals != std::string_view::npos &&
         !trim_to(token.substr(0, equals), is_key_char).empty();
}

bool is_bearer_word(std::string_view text) {
  return ascii_iequals(trim_to(text, is_word_char), "bearer");
}

// A token that carries the bearer word glued to its key: "authorization=Bearer"
// or "Authorization:Bearer". The next token is the secret.
bool ends_in_bearer_word(std::string_view token) {
  // Looks at all the text after the first "=", then at what follows the last colon, so
  // "x:Authorization:Bearer" matches as well.
  if (const std::size_t equals = token.find('='); equals != std::string_view::npos &&
                                                  is_bearer_word(token.substr(equals + 1))) {
    return true;
  }
  const std::size_t colon = token.rfind(':');
  return colon != std::string_view::npos && is_bearer_word(token.substr(colon + 1));
}

bool is_base64url_char(char c) { return is_word_char(c) || c == '-' || c == '_'; }

// Searches the whole text, since a device token may sit behind a key and "=". The prefix needs at
// least kBodyLength base64url characters after it; a prefix without them does not end the search,
// which goes on one character later.
bool holds_device_token(std::string_view text) {
  constexpr std::size_t kBodyLength =
      native_receiver::state::kDeviceTokenLength - native_receiver::state::kDeviceTokenPrefix.size();
  for (std::size_t at = text.find(native_receiver::state::kDeviceTokenPrefix);
       at != std::string_view::npos;
       at = text.find(native_receiver::state::kDeviceTokenPrefix, at + 1)) {
    const std::string_view body =
        text.substr(at + native_receiver::state::kDeviceTokenPrefix.size());
    if (body.size() >= kBodyLength &&
        std::all_of(body.begin(), body.begin() + kBodyLength, is_base64url_char)) {
      return true;
    }
  }
  return false;
}

// The whole text must be 64 hex digits, the 32 bytes of a digest; a run of 65 does not match.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The bare-token rule: a replacement takes the whole token, brackets included.
void append_bare_token(std::string& out, std::string_view token) {
  const std::string_view trimmed =
      trim_to(token, [](char c) { return kBareTokenBrackets.find(c) == std::string_view::npos; });
  if (trimmed.empty()) {
    out += token;
    return;
  }
  if (ascii_istarts_with(trimmed, "corvanta://pair")) {
    out += "[pairing-url]";
  } else if (ascii_istarts_with(trimmed, "https://") || ascii_istarts_with(trimmed, "http://")) {
    out += "[receiver-url]";
  } else if (is_local_path(trimmed)) {
    out += "[local-path]";
  } else if (is_sha256_hex(trimmed)) {
    out += "[sha256]";
  } else if (holds_device_token(trimmed)) {
    out += "[redacted]";
  } else if (auto address = redact_ip_address(token)) {
    // The untrimmed token is tried first because brackets can belong to an address: trimming turns
    // "[::1]:80" into "::1]:80". The trimmed text is the second try, for an address merely
    // enclosed in brackets or quotes.
    out += *address;
  } else if (auto trimmed_address = redact_ip_address(trimmed)) {
    out += *trimmed_address;
  } else {
    out += token;
  }
}

void append_key_replacement(std::string& out, KeyReplacement replacement, std::string_view value) {
  switch (replacement) {
    case KeyReplacement::kRedacted: out += "[redacted]"; break;
    case KeyReplacement::kReceiverUrl: out += "[receiver-url]"; break;
    case KeyReplacement::kPairingUrl: out += "[pairing-url]"; break;
    case KeyReplacement::kSha256: out += "[sha256]"; break;
    case KeyReplacement::kIdentifier: out += mask_identifier(value); break;
    case KeyReplacement::kAddress: out += redact_address_value(value); break;
    // Cuts off the query and keeps the path: in "target=/v1/a?token=x" the first "=" ends the key,
    // and the value "/v1/a?token=x" becomes "/v1/a". Without a "?" the value stays whole.
    case KeyReplacement::kTarget: out += value.substr(0, value.find('?')); break;
  }
}

template <typename Table>
auto find_key(const Table& table, std::string_view key) -> const typename Table::value_type* {
  for (const auto& entry : table) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Returns views into text, which must outlive them. Runs of white space and blanks at either end
// give no empty tokens: "a  b " yields "a" and "b".
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t space = platform::unicode_white_space_at(text, i);
    if (space == 0) {
      if (start == std::string_view::npos) start = i;
      ++i;
      continue;
    }
    if (start != std::string_view::npos) tokens.push_back(text.substr(start, i - start));
    start = std::string_view::npos;
    i += space;
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

}  // namespace

std::string redact_log_text(std::string_view text) {
  const std::vector<std::string_view> tokens = split_at_white_space(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::array<char, kKeyBufferSize> key_buffer;
  bool bearer_pending = false;
  std::string token_text;  // the token after the key rule, reused between tokens
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (!out.empty()) out += ' ';
    // Stands before the other rules so that the token after a bearer word is replaced whatever it
    // looks like, even when it contains "=".
    if (bearer_pending) {
      out += "[redacted]";
      bearer_pending = false;
      continue;
    }
    if (is_bearer_word(token)) {
      out += "Bearer";
      bearer_pending = true;
      continue;
    }
    const std::optional<KeyedToken> keyed = token_key(token, key_buffer);
    if (keyed && !keyed->long_key) {
      if (const PhraseKey* phrase = find_key(kPhraseKeys, keyed->lower_key)) {
        // The phrase runs to the next token that has a key of its own.
        std::string phrase_value(keyed->value);
        // In "filename=IMG 1.jpg size=5" this takes in "1.jpg" and stops before "size=5", so the
        // value is "IMG 1.jpg". Advancing i here keeps the outer loop from writing the absorbed
        // words out again.
        while (i + 1 < tokens.size() && !has_key(tokens[i + 1])) {
          if (!phrase_value.empty()) phrase_value += ' ';
          phrase_value += tokens[++i];
        }
        out += keyed->raw_key;
        out += '=';
        switch (phrase->replacement) {
          case PhraseReplacement::kRedacted: out += "[redacted]"; break;
          case PhraseReplacement::kLocalPath: out += "[local-path]"; break;
          case PhraseReplacement::kMediaFile: out += redact_media_file_name(phrase_value); break;
        }
        continue;
      }
    }
    // Tested on the token as it came, because the key rule can erase the word:
    // "authorization=Bearer" becomes "authorization=[redacted]", yet the token after it must still
    // be hidden.
    bearer_pending = ends_in_bearer_word(token);
    std::string_view keyed_result = token;
    if (keyed) {
      const TableKey* entry = keyed->long_key ? nullptr : find_key(kTableKeys, keyed->lower_key);
      std::optional<std::string> address;
      if (!entry) address = redact_ip_address(keyed->value);
      // A home or mount point of this computer under a key of no table ("root=",
      // "to=") is a local path all the same.
      const bool local_path = !entry && !address && is_local_path(keyed->value);
      if (entry || address || local_path) {
        token_text.assign(keyed->raw_key);
        token_text += '=';
        if (entry) {
          append_key_replacement(token_text, entry->replacement, keyed->value);
        } else if (address) {
          token_text += *address;
        } else {
          token_text += "[local-path]";
        }
        // The view stays valid because token_text is not assigned again until a later token, after
        // this one has been appended.
        keyed_result = token_text;
      }
    }
    // Keyed tokens pass through here too: a device token under a key of no table is caught now,
    // and its marker then replaces the key as well.
    append_bare_token(out, keyed_result);
  }
  return out;
}

std::vector<std::string> redact_log_lines(std::vector<std::string> lines) {
  for (std::string& line : lines) line = redact_log_text(line);
  return lines;
}

}  // namespace corvanta::diagnostics
