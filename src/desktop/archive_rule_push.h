// Switching a running receiver to another archive rule after the settings were
// saved. Files verified afterwards are filed by the new rule; files already
// stored stay where they are.
#pragma once

#include <string_view>

#include "native_receiver/runtime/receiver_handle.h"

namespace corvanta::desktop {

// The rule is normalised first. An empty slot, or a receiver that already uses the
// rule, is left alone. Otherwise the handle takes the rule, then under the
// receiver's lock the state does, the receiver log gets "archive_rule_updated
// archive_rule={rule}" and devices.json and DeviceInfos.md are rewritten (their
// errors ignored); a poisoned receiver lock stops it silently after the handle.
// Requires: the caller holds the lock that guards the slot.
void apply_archive_rule_to_receiver(native_receiver::runtime::NativeReceiverHandle& slot,
                                    std::string_view archive_rule);

}  // namespace corvanta::desktop
