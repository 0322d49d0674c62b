/*
 * Turns URL text into a Url and back, and reads and writes IP addresses and form queries.
 * parse_url strips the text with preprocess and then runs Parser, a state machine that reads it
 * byte by byte, fills one Url and takes missing parts from the base. The host text goes to
 * parse_host, which chooses between IPv6, IPv4, a domain and opaque text. default_port decides
 * which schemes are special, and that steers slashes, host rules and encoding sets. Encoding
 * happens while parsing, so Url::serialize writes the stored parts as they are.
 */
#include "platform/url.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvanta::platform {
namespace {

// The parsers widen bytes to 0 to 255 before comparing, so -1 marks the end of input without
// clashing with a byte, NUL included.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c). Setting bit 0x20 maps upper case to lower case, so 'B' gives 'b' - 'a' + 10
// = 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of the sets, so escapes already in the input pass through and are not encoded
// twice.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto in = [c](std::string_view extra) { return extra.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return in(" \"<>`");
    case EncodeSet::Query: return in(" \"#<>");
    case EncodeSet::SpecialQuery: return in(" \"#<>'");
    case EncodeSet::Path: return in(" \"#<>?^`{}");
    case EncodeSet::Userinfo: return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

// Works on single bytes without looking at their neighbours, so Parser can pass one byte at a
// time; the UTF-8 bytes C3 A9 become "%C3%A9".
void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
}

// A scheme added to default_port becomes special here too, which changes how its slashes, host and
// query are parsed.
bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value(); }

// Tabs and line breaks matter although preprocess drops the raw ones: decoding "%09" in a special
// URL's host brings one back.
bool is_forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' ||
         std::string_view(" #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// parse_host has already decoded the domain, so a '%' still present came from a malformed escape
// or from "%25".
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One part of the standard's IPv4 form; values that pass 32 bits are capped so
// that they fail later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
  // An empty part is no number, but a bare "0x" is: nothing remains after the prefix and the value
  // stays 0.
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    // "010" is read as octal "10" and gives 8, while "08" fails on its digit. A lone "0" stays
    // decimal.
    text.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const bool ok = radix == 16 ? is_hex(c) : radix == 10 ? is_digit(c) : (c >= '0' && c <= '7');
    if (!ok) return std::nullopt;
    // The cap of 2^40 lies above the largest limit in parse_ipv4_address, 2^32, so a capped value
    // is still refused there. It also keeps the next multiplication within 64 bits.
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c)),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

// Returns at least one part, even for empty text, so callers may use back(). "1.2." gives "1", "2"
// and an empty part. The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here, so the substr below has two brackets to remove.
    if (input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6_address(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (!special) {
    if (std::any_of(input.begin(), input.end(), [](char c) { return is_forbidden_host(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    std::string out;
    percent_encode_into(out, input, EncodeSet::C0Control);
    return out;
  }
  // Decoding comes before the checks so that escaped delimiters are caught: "a%2Fb" becomes "a/b"
  // and is refused.
  std::string domain = percent_decode(input);
  // Internationalised names would need the IDNA mapping, which nothing here uses.
  if (domain.empty() ||
      std::any_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  std::transform(domain.begin(), domain.end(), domain.begin(), lower);
  if (std::any_of(domain.begin(), domain.end(), [](char c) { return is_forbidden_domain(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  if (ends_in_a_number(domain)) {
    const auto address = parse_ipv4_address(domain);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return domain;
}

// Segments keep their escapes undecoded, so the escaped spellings of a dot must be recognised as
// well.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l(s);
  std::transform(l.begin(), l.end(), l.begin(), lower);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, PathStart, Path,
  OpaquePath, Query, Fragment,
};

// The basic URL parser of the standard, without state overrides and without
// the "file" states.
class Parser {
 public:
  // The base is not copied and must outlive run(). A Parser serves one input, since run() moves
  // the result out and does not reset the state.
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  // Gives step() each byte and then kEof, on which states finish their buffered text. A state that
  // leaves its byte to the next one decrements pointer_, which cancels the loop's increment.
  std::optional<Url> run() {
    const auto size = static_cast<std::ptrdiff_t>(input_.size());
    // A state may step back to read the same position again, the end included.
    for (pointer_ = 0; pointer_ <= size; ++pointer_) {
      const int c = pointer_ < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]) : kEof;
      if (!step(c)) return std::nullopt;
    }
    return std::move(url_);
  }

 private:
  // Depends on url_.scheme, so a state must set the scheme before it asks about slashes or
  // encoding.
  bool special() const { return is_special_scheme(url_.scheme); }
  bool remaining_starts_with(char c) const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() && input_[next] == c;
  }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_component(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
  // Extra ".." segments stop at the root, because an empty path stays empty: "/../../a" gives
  // "/a".
  void shorten_path() {
    if (!url_.path.empty()) url_.path.pop_back();
  }

  // Handles one byte, or kEof, in the current state; false fails the whole parse. The states share
  // buffer_, which is empty whenever another state takes over, except for the first letter that
  // SchemeStart leaves to Scheme.
  bool step(int c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer_ += lower(static_cast<char>(c));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        return true;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme = std::exchange(buffer_, {});
          if (url_.scheme == "file") return false;
          if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path.emplace();
            state_ = State::OpaquePath;
          }
        } else {
          // There was no scheme after all, as in "a/b", so the text is read again from the start.
          // The loop's increment turns -1 into 0.
          buffer_.clear();
          url_.scheme.clear();
          state_ = State::NoScheme;
          pointer_ = -1;
        }
        return true;
      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a fragment can be
        // combined with it.
        if (base_ == nullptr || (base_->opaque_path && c != '#')) return false;
        if (base_->opaque_path) {
          url_.scheme = base_->scheme;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment.emplace();
          state_ = State::Fragment;
          return true;
        }
        if (base_->scheme == "file") return false;
        state_ = State::Relative;
        --pointer_;
        return true;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return true;
      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::Relative:
        // Must come first, because is_slash() consults the scheme to decide about backslashes.
        url_.scheme = base_->scheme;
        if (is_slash(c)) {
          state_ = State::RelativeSlash;
          return true;
        }
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          // A new path replaces the base's query and last segment: "c" against "/a/b?q" gives
          // "/a/c". Empty input skips this and keeps both.
          url_.query.reset();
          shorten_path();
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::RelativeSlash:
        // "//h/x" starts a new authority, while "/x" keeps the base's credentials, host and port
        // and begins with an empty path.
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state_ = State::Path;
          --pointer_;
        }
        return true;
      case State::SpecialAuthoritySlashes:
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;
      case State::Authority:
        if (c == '@') {
          // The earlier "@" turned out to belong to the credentials, so it is put back escaped:
          // "a@b@h" gives the username "a%40b" and the host "h".
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            // Only the first ":" separates name and password; "a:b:c@h" gives the password
            // "b%3Ac". The flag outlives the loop, so text before a further "@" is added to the
            // password too.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode_into(password_token_seen_ ? url_.password : url_.username, std::string_view(&b, 1),
                                EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (ends_component(c)) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          url_.host = parse_host(buffer_, special());
          if (!url_.host) return false;
          buffer_.clear();
          state_ = State::Port;
        } else if (ends_component(c)) {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          url_.host = parse_host(buffer_, special());
          if (!url_.host) return false;
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::Port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
          return true;
        }
        if (!ends_component(c)) return false;
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char d : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(d - '0');
            // Testing after each digit keeps a long run of digits from overflowing `port`.
            if (port > 65535) return false;
          }
          if (default_port(url_.scheme) == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<std::uint16_t>(port);
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --pointer_;
        return true;
      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        }
        return true;
      case State::Path:
        if (is_slash(c) || c == kEof || c == '?' || c == '#') {
          if (is_double_dot(buffer_)) {
            shorten_path();
            // A dot segment at the end leaves an empty segment that stands for the trailing slash:
            // "/a/b/.." gives "/a/".
            if (!is_slash(c)) url_.path.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!is_slash(c)) url_.path.emplace_back();
          } else {
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          }
        } else {
          const char b = static_cast<char>(c);
          percent_encode_into(buffer_, std::string_view(&b, 1), EncodeSet::Path);
        }
        return true;
      // Blanks stay as they are in an opaque path, except one directly before "?" or "#": "x:a ?q"
      // gives the path "a%20".
      case State::OpaquePath:
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
          *url_.opaque_path += "%20";
        } else if (c != kEof) {
          const char b = static_cast<char>(c);
          percent_encode_into(*url_.opaque_path, std::string_view(&b, 1), EncodeSet::C0Control);
        }
        return true;
      case State::Query:
        if (c == kEof || c == '#') {
          // The dereference relies on the states that lead here having called emplace() on the
          // query.
          percent_encode_into(*url_.query, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer_.clear();
          if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;
      case State::Fragment:
        if (c != kEof) {
          const char b = static_cast<char>(c);
          percent_encode_into(*url_.fragment, std::string_view(&b, 1), EncodeSet::Fragment);
        }
        return true;
    }
    return false;
  }

  std::string input_;
  // May be null. Relative and RelativeSlash use it unchecked, because the states that lead there
  // have tested it.
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::string buffer_;
  // Signed, because stepping back from the first byte gives -1.
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Leading and trailing C0 controls and blanks go, and every tab and line break.
std::string preprocess(std::string_view input) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
  // stripped.
  auto strip = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && strip(input.front())) input.remove_prefix(1);
  while (!input.empty() && strip(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Without a host, the path "//x" would be read back as the host "x". The parser drops "/."
    // again as a dot segment, so "web:/.//x" survives a round trip.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool Url::set_port(std::uint16_t new_port) {
  if (!host || host->empty()) return false;
  if (default_port(scheme) == new_port) {
    port.reset();
  } else {
    port = new_port;
  }
  return true;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  return Parser(preprocess(input), base).run();
}

std::optional<std::uint32_t> parse_ipv4_address(std::string_view text) {
  auto parts = split_dots(text);
  // Empty text keeps its single empty part, which parse_ipv4_number then refuses, so `numbers` is
  // not empty below.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers.back();
  // The last number may use all bytes the others leave: its limit is 2^32 when alone, 2^24 after
  // one number and 2^8 after three.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = last;
  // For "127.1" this adds 127 << 24 to 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<std::uint32_t> parse_ipv4_dotted(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  const auto parts = split_dots(text);
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t address = 0;
  for (auto part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        !std::all_of(part.begin(), part.end(), [](char c) { return is_digit(c); })) {
      return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : part) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
  }
  return address;
}

// Fills the pieces from the left. `compress` is the index just after the "::", and the pieces from
// there on are moved to the right end once the text is read.
std::optional<Ipv6Address> parse_ipv6_address(std::string_view text) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" uses up one zero piece itself, so eight written pieces plus a "::" are too many.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // These digits were read as hexadecimal but start a decimal number, so they are read again.
      // The IPv4 part needs two pieces, hence the limit of 6 below.
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const auto number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: "1.2" gives 1 * 0x100 + 2 = 0x0102. This needs the
        // piece to be zero beforehand.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon cannot end the address: "1:" fails here, while "1::" still has its second
      // colon to read.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swapping from the right leaves the zeros in the gap. "::1" arrives with `compress` 1 and
    // `piece` 2, so one swap takes the 1 from index 1 to index 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // As `best` starts at 1 and the comparison is strict, a lone zero piece is written as "0" and
    // the earlier of two equal runs wins.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its colon, so one more completes the "::"; at
      // index 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

// Makes a single pass, so decoded text is not decoded again: "%2541" gives "%41". The result can
// hold arbitrary bytes, including NUL and invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view text) {
    std::string plus(text);
    // Must happen before decoding so that an escaped plus survives: "a+b%2Bc" gives "a b+c".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return percent_decode(plus);
  };
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      // The first "=" splits, so "a=b=c" has the value "b=c"; a piece without one gets an empty
      // value.
      const auto eq = piece.find('=');
      pairs.emplace_back(decode(piece.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) return pairs;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace corvanta::platform
