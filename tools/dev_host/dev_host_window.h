// The window operations of the page (minimise, maximise, close, drag, theme) as the
// development host answers them: each succeeds and is recorded in order, so that
// the browser tests can read what the page asked of its window.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::dev_host {

class WindowOperationLog {
 public:
  // False for a name that is no window operation; nothing is recorded then.
  [[nodiscard]] bool record(std::string_view operation);
  // The recorded operations as a JSON array of texts, oldest first.
  [[nodiscard]] std::string to_json() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;  // guarded by mutex_
};

}  // namespace corvanta::dev_host
