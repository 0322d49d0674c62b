// Runs a piece of a test in a child process with a private mount namespace, so
// that it may mount file systems (tmpfs, loop-mounted images, read-only binds)
// that nobody outside ever sees and that vanish with the child. The machine's own
// mounts are never changed: propagation is made private before anything mounts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace corvanta::testing {

// What the body returned (its report, for the test to check), or nothing when
// the process may not make a mount namespace (the test then skips). The body runs
// after fork(): keep it to plain calls, no gtest assertions.
std::optional<std::string> run_in_private_mount_namespace(const std::function<std::string()>& body);

}  // namespace corvanta::testing
