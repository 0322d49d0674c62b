/*
 * Answers each dialog from a queue instead of showing one. Both dialog methods describe their
 * request as JSON and pass it to take, which records it and pops the next answer, while
 * add_answers fills the queue. One mutex guards the queue and the record, so each pop stays paired
 * with its recorded request.
 */
#include "dev_host_dialogs.h"

#include <nlohmann/json.hpp>

#include "native_receiver/state/json_write.h"

namespace corvanta::dev_host {
namespace {

namespace state = native_receiver::state;

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    state::append_json_string(out, *text);
  } else {
    out += "null";
  }
}

std::string request_record(std::string_view kind, std::string_view title,
                           const std::optional<std::string>& start_directory,
                           const std::optional<std::string>& suggested_name) {
  std::string out = "{\"kind\":";
  state::append_json_string(out, kind);
  out += ",\"title\":";
  state::append_json_string(out, title);
  out += ",\"start_directory\":";
  append_optional(out, start_directory);
  out += ",\"suggested_name\":";
  append_optional(out, suggested_name);
  out += '}';
  return out;
}

bool looks_like_uri(std::string_view text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : text.substr(0, colon)) {
    const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '+' || c == '-' || c == '.';
    if (!scheme_char) return false;
  }
  return true;
}

}  // namespace

std::optional<file_dialogs::DialogAnswer> ScriptedDialogs::show_folder_dialog(
    const file_dialogs::FolderDialogRequest& request) {
  std::optional<std::string> start;
  if (request.start_directory) start = request.start_directory->native();
  return take(request_record("folder", request.title, start, std::nullopt));
}

std::optional<file_dialogs::DialogAnswer> ScriptedDialogs::show_save_dialog(
    const file_dialogs::SaveDialogRequest& request) {
  return take(request_record("save", request.title, std::nullopt, request.suggested_file_name));
}

std::optional<file_dialogs::DialogAnswer> ScriptedDialogs::take(std::string request_json) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is looked at, so a dialog that ends as a cancel is listed as well.
  requests_.push_back(std::move(request_json));
  if (answers_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  if (!answer) return std::nullopt;
  using Kind = file_dialogs::DialogAnswer::Kind;
  // Braced initialisers run from left to right, so the text is examined before it is moved away.
  return file_dialogs::DialogAnswer{looks_like_uri(*answer) ? Kind::kUri : Kind::kPath, std::move(*answer)};
}

std::expected<void, std::string> ScriptedDialogs::add_answers(std::string_view body) {
  // The false turns parse exceptions off: malformed text gives a discarded value, which is no
  // object and so fails the next test.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("answers") || !parsed["answers"].is_array()) {
    return std::unexpected(std::string("expected {\"answers\":[...]}"));
  }
  // Gathered in a local list first, so a bad entry late in the array leaves the queue untouched.
  // The single insert under the lock also keeps one batch together.
  std::vector<std::optional<std::string>> answers;
  for (const nlohmann::json& answer : parsed["answers"]) {
    if (answer.is_null()) {
      answers.emplace_back();
    } else if (answer.is_string()) {
      answers.emplace_back(answer.get<std::string>());
    } else {
      return std::unexpected(std::string("each answer must be a text or null"));
    }
  }
  std::lock_guard lock(mutex_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
  return {};
}

std::string ScriptedDialogs::requests_json() const {
  std::lock_guard lock(mutex_);
  std::string out = "[";
  for (const std::string& request : requests_) {
    if (out.size() > 1) out += ',';
    out += request;
  }
  out += ']';
  return out;
}

}  // namespace corvanta::dev_host
