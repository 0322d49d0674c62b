// The prune lock of thumbnail requests, for tests that hold it.
#pragma once

#include "native_receiver/state/poisonable_mutex.h"

namespace corvanta::thumbnails {

struct ThumbnailPruneToken {};

native_receiver::state::Poisonable<ThumbnailPruneToken>& thumbnail_prune_lock();

}  // namespace corvanta::thumbnails
