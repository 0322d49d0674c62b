/*
 * Logs the window operations a page asks for and renders them as JSON. Both methods take the
 * mutex, so a reader never sees a half-made entry.
 */
#include "dev_host_window.h"

#include <array>

#include "native_receiver/state/json_write.h"

namespace corvanta::dev_host {
namespace {

// Names match exactly, case included. A new operation must be added here and the array size
// raised, or record returns false and the route replies 404.
constexpr std::array<std::string_view, 5> kWindowOperations = {"minimize", "toggle-maximize", "close",
                                                                "start-dragging", "sync-theme"};

}  // namespace

bool WindowOperationLog::record(std::string_view operation) {
  bool known = false;
  for (std::string_view name : kWindowOperations) known = known || name == operation;
  if (!known) return false;
  std::lock_guard lock(mutex_);
  operations_.emplace_back(operation);
  return true;
}

std::string WindowOperationLog::to_json() const {
  std::lock_guard lock(mutex_);
  std::string json = "[";
  for (std::size_t i = 0; i < operations_.size(); ++i) {
    if (i > 0) json += ',';
    native_receiver::state::append_json_string(json, operations_[i]);
  }
  json += ']';
  return json;
}

}  // namespace corvanta::dev_host
