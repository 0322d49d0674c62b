/*
 * Carries a changed archive rule into a running receiver, first into its handle and then into its
 * locked state. The handle's copy is what later calls compare against, so a repeated rule ends
 * early without a log line or a rewrite.
 */
#include "desktop/archive_rule_push.h"

#include <string>

#include "native_receiver/state/archive_rule.h"
#include "native_receiver/state/device_index.h"
#include "native_receiver/state/log_line.h"
#include "native_receiver/state/receiver_log.h"

namespace corvanta::desktop {

namespace state = native_receiver::state;

void apply_archive_rule_to_receiver(native_receiver::runtime::NativeReceiverHandle& slot,
                                    std::string_view archive_rule) {
  const std::string_view rule = state::normalize_archive_rule(archive_rule);
  if (!slot.running || slot.running->archive_rule == rule) return;
  slot.running->archive_rule = std::string(rule);
  // This lock is held to the end of the function, so the rule, its log line and the rewritten
  // index belong to one step.
  auto receiver = slot.running->state->lock();
  if (!receiver) return;
  (*receiver)->archive_rule = std::string(rule);
  state::append_receiver_log(**receiver, state::LogLine("archive_rule_updated archive_rule={}", state::log_text(rule)));
  // The summaries only show the pattern; a failed rewrite must not undo the switch.
  (void)state::write_device_index(**receiver);
}

}  // namespace corvanta::desktop
