// The reply forms of command results: records come from their own serialisers
// (compact, declared order); these cover the rest.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::commands {

// What a body that only acts, or an absent optional result, replies.
inline constexpr std::string_view kNullReply = "null";

// A text as a JSON string.
std::string text_reply(std::string_view text);

// A JSON value obtained from a receiver, written compactly again with the members
// of every object in byte order of their keys.
std::string receiver_json_reply(const nlohmann::json& value);

}  // namespace corvanta::commands
