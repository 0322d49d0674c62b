#include <memory>
#include <utility>

#include <glib.h>

#include "window_placement/window_placement.h"

namespace corvanta::window_placement {
namespace {

struct PendingSave {
  WindowPlacement* state;
  MainWindowLookup main_window;
  std::uint64_t generation;
};

gboolean run_pending_save(gpointer data) {
  auto* pending = static_cast<PendingSave*>(data);
  save_window_placement_if_current(*pending->state, pending->main_window, pending->generation);
  return G_SOURCE_REMOVE;
}

void free_pending_save(gpointer data) { delete static_cast<PendingSave*>(data); }

}  // namespace

void save_window_placement_if_current(WindowPlacement& state, const MainWindowLookup& main_window,
                                      std::uint64_t generation) {
  // A later event has its own timeout: only the newest one saves.
  if (state.save_generation.load() != generation) return;
  save_window_placement(state, main_window);
}

void schedule_window_placement_save(WindowPlacement& state, MainWindowLookup main_window) {
  const std::uint64_t generation = state.save_generation.fetch_add(1) + 1;
  auto pending = std::make_unique<PendingSave>(PendingSave{&state, std::move(main_window), generation});
  // The timeout fires on the default main context, which the main thread runs.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPlacementSaveDelayMs, run_pending_save, pending.release(),
                     free_pending_save);
}

}  // namespace corvanta::window_placement
