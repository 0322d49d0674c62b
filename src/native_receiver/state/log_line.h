// One line of the receiver log, built so that no outside value can end or
// disguise it: the format is fixed at compile time, and its arguments are
// numbers, booleans or LogText, whose only way in is log_value. A raw string
// argument does not compile, so a new log line cannot forget the escape.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "native_receiver/state/log_value.h"

namespace corvanta::native_receiver::state {

// A value from outside (a name, an id, a target, an error text), escaped.
class LogText {
 public:
  explicit LogText(std::string_view raw) : escaped_(log_value(raw)) {}
  std::string_view escaped() const { return escaped_; }

 private:
  std::string escaped_;
};

inline LogText log_text(std::string_view raw) { return LogText(raw); }

template <typename T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
                        std::same_as<T, char16_t> || std::same_as<T, char32_t>;

// What a log line may format directly: numbers and booleans (never a character,
// which could be a line feed), and escaped text.
template <typename T>
concept LogArgument = std::same_as<std::remove_cvref_t<T>, LogText> ||
                      (std::is_arithmetic_v<std::remove_cvref_t<T>> && !CharacterType<std::remove_cvref_t<T>>);

class LogLine {
 public:
  template <LogArgument... Args>
  explicit LogLine(fmt::format_string<Args...> format, Args&&... args)
      : text_(fmt::format(format, std::forward<Args>(args)...)) {}

  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace corvanta::native_receiver::state

template <>
struct fmt::formatter<corvanta::native_receiver::state::LogText> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const corvanta::native_receiver::state::LogText& value, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(value.escaped(), context);
  }
};
