/*
 * Queues closures on GLib's default main context, and can block the caller until one has run.
 */
#include "shell/main_thread.h"

#include <future>
#include <memory>

#include <glib.h>

namespace corvanta::shell {

void post_to_main_thread(std::function<void()> work) {
  // The heap copy belongs to GLib from the call below on; its destroy notify frees it after the
  // single run.
  auto* job = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main_thread_and_wait(std::function<void()> work) {
  // Shared with the job, since the waiter may return while set_value() is still finishing on the
  // main thread.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post_to_main_thread([work = std::move(work), done] {
    work();
    done->set_value();
  });
  finished.wait();
}

}  // namespace corvanta::shell
