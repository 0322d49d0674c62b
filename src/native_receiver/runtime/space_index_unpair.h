// Taking the phones out of a backup space's stored index while no receiver of
// this process serves it, so a receiver started later finds none. Only the
// "devices" and "token_hashes" members are edited; uploads, resources, cleanup
// events and everything else are stored back as they were. The edit is made
// while holding the folder's receiver.lock, so no receiver, of this process or
// another, can keep the phone in memory or store over it meanwhile.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanta::native_receiver::runtime {

// Removes the phone entries of an index value; true when one was removed.
bool remove_phones_from_index_value(nlohmann::json& index);

// Success with "changed". The trimmed folder's index is read (none: false);
// when it holds a phone, the folder is locked without waiting, the index is
// read again, edited and stored (an index database gets its base row alone, its
// resource rows stay as they are), and the lock released. Failures: the index
// read and store texts, "unable to read backup space index: {}", "unable to
// serialize backup space index: {}", and those of the folder lock ("another
// receiver is already using this backup folder" while a receiver serves it).
// Nothing is written when nothing changed.
[[nodiscard]] std::expected<bool, std::string> unpair_phones_in_space_index(std::string_view folder);

}  // namespace corvanta::native_receiver::runtime
