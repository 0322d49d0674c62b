/*
 * Builds the application context on a thread of its own with a chosen stack size, and waits for
 * it. The caller's job record carries the assets in and the context or failure text out. A window
 * icon that cannot be decoded costs only the icon, while an exception during the build fails the
 * whole start of the context.
 */
#include "context/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "context/app_icon.h"
#include "context/content_security_policy.h"
#include "context/updater_configuration.h"

namespace corvanta::context {
namespace {

// Lives on the stack of run_app_context_thread. The worker alone writes to it until the join, so
// it needs no lock.
struct ThreadJob {
  AssetSet assets;
  std::unique_ptr<const AppContext> context;
  std::optional<std::string> failure;
};

void* context_thread_body(void* argument) {
  auto* job = static_cast<ThreadJob*>(argument);
  // An exception that left a thread's start function would end the process, so each one is turned
  // into a failure text here.
  try {
    job->context = generate_app_context(job->assets);
  } catch (const std::exception& error) {
    job->failure = std::string(kContextBuildFailed) + ": " + error.what();
  } catch (...) {
    job->failure = std::string(kContextBuildFailed);
  }
  return nullptr;
}

}  // namespace

void GdkPixbufUnref::operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }

AssetSet embedded_asset_set() { return AssetSet{embedded_assets(), embedded_script_digests()}; }

std::expected<PixbufPtr, std::string> decode_window_icon(std::span<const unsigned char> png) {
  GError* error = nullptr;
  // The stream borrows the bytes without copying them, so png must stay valid until decoding is
  // done. The null argument means GLib frees nothing.
  GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
  // The stream is released before the result is examined, so both outcomes give it back.
  g_object_unref(stream);
  if (pixbuf == nullptr) {
    // The message belongs to the GError, so it is copied before the error is cleared.
    std::string cause = error != nullptr ? error->message : "unknown image format";
    g_clear_error(&error);
    return std::unexpected(std::move(cause));
  }
  return PixbufPtr(pixbuf);
}

std::unique_ptr<const AppContext> generate_app_context(AssetSet assets) {
  auto context = std::make_unique<AppContext>();
  context->security.content_security_policy = kContentSecurityPolicy;
  context->plugins = plugin_configuration();
  context->assets = assets;
  auto icon = decode_window_icon(app_icon_png());
  if (icon) {
    context->default_window_icon = std::move(*icon);
  } else {
    // A missing icon is only a warning: the context is still returned, with its icon unset.
    std::fprintf(stderr, "%s%s\n", kDefaultWindowIconWarning.data(), icon.error().c_str());
  }
  return context;
}

std::expected<std::unique_ptr<const AppContext>, std::string> run_app_context_thread(AssetSet assets) {
  ThreadJob job{assets, nullptr, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::unexpected(std::string(kContextThreadCreateFailed));
  pthread_t thread;
  // If the stack size is refused, no thread is started, and the caller gets the same error as for
  // a failed creation.
  const bool created = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes) == 0 &&
                       pthread_create(&thread, &attributes, context_thread_body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) return std::unexpected(std::string(kContextThreadCreateFailed));
  pthread_setname_np(thread, "app-context");
  // The join must come before job is read or goes out of scope, because the worker writes through
  // a pointer to it.
  pthread_join(thread, nullptr);
  if (job.failure) return std::unexpected(std::move(*job.failure));
  return std::move(job.context);
}

}  // namespace corvanta::context
