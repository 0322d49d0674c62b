// Work handed to the GTK main thread (GLib's default main context) from any
// thread. Nothing of the shell waits on the main thread from the main thread.
#pragma once

#include <functional>

namespace corvanta::shell {

// Runs `work` once on the main loop, at the default priority.
void post_to_main_thread(std::function<void()> work);

// Runs `work` on the main loop and waits for it. Requires: not on the main thread.
void run_on_main_thread_and_wait(std::function<void()> work);

}  // namespace corvanta::shell
