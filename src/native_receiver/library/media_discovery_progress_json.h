// The JSON form of the media discovery progress that the library summary and
// the discovery routes show.
#pragma once

#include <nlohmann/json.hpp>

#include "native_receiver/state/receiver_state.h"

namespace corvanta::native_receiver::library {

// The ten keys, always present: flags, counters, and strings or null for the
// three optional texts. Requires: the receiver lock is held (the progress lives
// in the state).
nlohmann::json serialize_media_discovery_progress(const state::MediaDiscoveryProgress& progress);

}  // namespace corvanta::native_receiver::library
