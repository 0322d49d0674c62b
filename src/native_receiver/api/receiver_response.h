// One response as a handler hands it to the connection server, and the builders
// that turn a JSON value or an error into one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "native_receiver/api/api_error.h"
#include "platform/env.h"

namespace corvanta::native_receiver::api {

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// `length` bytes of the file at `path` from `offset`, streamed after the receiver
// lock is released. With `open_file` set the bytes come from that descriptor
// (the file the handler checked) and `path` is only its name.
struct FileRange {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::shared_ptr<const platform::UniqueFd> open_file;
};

struct ReceiverResponse {
  std::uint16_t status = 200;
  std::string_view reason = "OK";
  std::string_view content_type = kJsonContentType;
  std::vector<std::pair<std::string, std::string>> headers;  // written after the standard ones
  std::vector<std::uint8_t> body;                             // empty when `file` is set
  std::optional<FileRange> file;

  std::uint64_t content_length() const { return file ? file->length : body.size(); }
};

// The reason phrase of the status line; "Internal Server Error" for statuses outside the table.
std::string_view reason_phrase(std::uint16_t status);

// Pretty JSON with two blanks per level; invalid UTF-8 in a text is written as U+FFFD.
std::string pretty_json(const nlohmann::json& value);

ReceiverResponse json_response(std::uint16_t status, nlohmann::json value);
ReceiverResponse error_response(std::uint16_t status, std::string_view message);
ReceiverResponse api_error_response(ApiError error);

}  // namespace corvanta::native_receiver::api
