#include "thumbnails/image_thumbnail.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include <unistd.h>
#include <vips/vips.h>
// After vips.h, which it needs; vips.h leaves it out.
#include <vips/vector.h>

#include <fmt/format.h>

#include "desktop/desktop_console.h"
#include "platform/io_error.h"

namespace corvanta::thumbnails {
namespace {

constexpr const char* kTimeLimitReached = "the time limit for one thumbnail was reached";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using VipsRef = std::unique_ptr<T, GObjectUnref>;

// The library's pending error text. The buffer is one for the whole process, so
// concurrent failures may mix their texts there: it goes to the log only, never
// into a reason, which comes from the failed call itself.
std::string take_vips_error() {
  char* buffer = vips_error_buffer_copy();
  std::string text = buffer != nullptr ? buffer : "";
  g_free(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "unknown error";
  return text;
}

// A failed step: `context` with the plain reason for the user, and the
// library's own words (or `detail`) in the log.
std::unexpected<std::string> failed(std::string_view context, std::string_view reason, std::string detail = {}) {
  if (detail.empty()) detail = take_vips_error();
  desktop::print_desktop_problem(fmt::format("thumbnail: {}: {} ({})", context, reason, detail));
  return std::unexpected(fmt::format("{}: {}", context, reason));
}

constexpr std::string_view kDecodeContext = "unable to decode image resource";

void stop_when_due(VipsImage* image, VipsProgress*, gpointer deadline) {
  if (std::chrono::steady_clock::now() > *static_cast<const Deadline*>(deadline)) vips_image_set_kill(image, TRUE);
}

// Saves the final image through the descriptor; a deadline stops the evaluation.
std::expected<void, std::string> save_jpeg(VipsImage* image, int target_fd, const Deadline* deadline) {
  if (deadline != nullptr) {
    vips_image_set_progress(image, TRUE);
    g_signal_connect(image, "eval", G_CALLBACK(stop_when_due), const_cast<Deadline*>(deadline));
  }
  VipsRef<VipsTarget> target(vips_target_new_to_descriptor(target_fd));
  if (!target) return failed("unable to encode thumbnail", kThumbnailNotWritten);
  if (vips_jpegsave_target(image, target.get(), "Q", kThumbnailJpegQuality, "strip", TRUE, nullptr) != 0) {
    if (deadline != nullptr && std::chrono::steady_clock::now() > *deadline) {
      vips_error_clear();
      return std::unexpected(fmt::format("{}: {}", kDecodeContext, kTimeLimitReached));
    }
    // Pixels of a file are decoded while the JPEG is written, so a file that
    // cannot be read shows here too.
    return failed("unable to encode thumbnail", deadline != nullptr ? kFileUnreadable : kThumbnailNotWritten);
  }
  if (::fsync(target_fd) != 0) {
    return std::unexpected("unable to encode thumbnail: " + platform::io_error_from_errno(errno).message);
  }
  return {};
}

// 8-bit sRGB with at most three bands.
std::expected<VipsRef<VipsImage>, std::string> to_srgb8(VipsRef<VipsImage> image) {
  VipsImage* converted = nullptr;
  if (vips_colourspace(image.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    return failed(kDecodeContext, kFileUnreadable);
  }
  image.reset(converted);
  if (vips_image_get_bands(image.get()) > 3) {
    if (vips_extract_band(image.get(), &converted, 0, "n", 3, nullptr) != 0) return failed(kDecodeContext, kFileUnreadable);
    image.reset(converted);
  }
  if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(image.get(), &converted, nullptr) != 0) return failed(kDecodeContext, kFileUnreadable);
    image.reset(converted);
  }
  return image;
}

// Found by content, but one of the loaders that never see a phone's file.
bool loader_is_blocked(const char* loader) {
  const GType type = vips_type_find("VipsOperation", loader);
  if (type == 0) return true;
  auto* operation_class = static_cast<VipsOperationClass*>(g_type_class_ref(type));
  const bool blocked = (operation_class->flags & VIPS_OPERATION_BLOCKED) != 0;
  g_type_class_unref(operation_class);
  return blocked;
}

}  // namespace

std::expected<void, std::string> start_image_library() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (VIPS_INIT("corvanta") != 0) return;
    vips_block_untrusted_set(TRUE);
    // The vector programs that libvips compiles for an image are freed into
    // liborc's code memory without a lock, so images of several threads at once
    // (the thumbnail pool) corrupt it and the heap. The plain paths are used.
    vips_vector_set_enabled(FALSE);
    // Loader warnings about a phone's odd file are ordinary outcomes, not messages.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Thumbnails are made once each; a cache would only hold decoded files in memory.
    vips_cache_set_max(0);
    started = true;
  });
  if (!started) return std::unexpected(std::string("the image library could not start"));
  return {};
}

std::expected<void, std::string> render_image_thumbnail(int source_fd, const std::filesystem::path& target,
                                                        std::uint32_t size, Deadline deadline) {
  if (auto started = start_image_library(); !started) {
    return std::unexpected("unable to decode image resource: " + started.error());
  }
  if (std::chrono::steady_clock::now() > deadline) {
    return std::unexpected(std::string("unable to decode image resource: ") + kTimeLimitReached);
  }
  VipsRef<VipsSource> source(vips_source_new_from_descriptor(source_fd));
  if (!source) return failed("unable to open image resource", kFileUnreadable);
  const char* loader = vips_foreign_find_load_source(source.get());
  if (loader == nullptr) return failed("unable to detect image format", kFormatNotSupported);
  if (loader_is_blocked(loader)) {
    vips_error_clear();
    return failed("thumbnail format is not supported by the bundled decoder", kFormatNotSupported,
                  std::string(loader) + " is not a trusted loader");
  }
  {
    // The header alone: the dimensions are checked before a pixel is decoded.
    VipsRef<VipsImage> header(
        vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!header) return failed(kDecodeContext, kFileUnreadable);
    const auto width = static_cast<std::uint64_t>(vips_image_get_width(header.get()));
    const auto height = static_cast<std::uint64_t>(vips_image_get_height(header.get()));
    if (!decode_dimensions_allowed(width, height)) {
      return failed(kDecodeContext, kImageTooLarge, decode_dimensions_refusal(width, height));
    }
  }
  VipsImage* scaled = nullptr;
  if (vips_thumbnail_source(source.get(), &scaled, static_cast<int>(size), "height", static_cast<int>(size),
                            nullptr) != 0) {
    return failed(kDecodeContext, kFileUnreadable);
  }
  auto image = to_srgb8(VipsRef<VipsImage>(scaled));
  if (!image) return std::unexpected(std::move(image.error()));

  auto target_fd = open_thumbnail_target(target);
  if (!target_fd) return std::unexpected("unable to create thumbnail cache file: " + target_fd.error());
  return save_jpeg(image->get(), target_fd->get(), &deadline);
}

std::expected<void, std::string> encode_rgb_thumbnail(int target_fd, const std::uint8_t* pixels, int width,
                                                      int height, int stride, int quarter_turns) {
  if (auto started = start_image_library(); !started) {
    return std::unexpected("unable to encode thumbnail: " + started.error());
  }
  if (stride != width * 3) return std::unexpected(std::string("unable to encode thumbnail: unexpected row stride"));
  VipsRef<VipsImage> image(vips_image_new_from_memory(pixels, static_cast<std::size_t>(stride) * height, width,
                                                      height, 3, VIPS_FORMAT_UCHAR));
  if (!image) return failed("unable to encode thumbnail", kThumbnailNotWritten);
  static constexpr VipsAngle kAngles[] = {VIPS_ANGLE_D0, VIPS_ANGLE_D90, VIPS_ANGLE_D180, VIPS_ANGLE_D270};
  const int turns = ((quarter_turns % 4) + 4) % 4;
  if (turns != 0) {
    VipsImage* turned = nullptr;
    if (vips_rot(image.get(), &turned, kAngles[turns], nullptr) != 0) {
      return failed("unable to encode thumbnail", kThumbnailNotWritten);
    }
    image.reset(turned);
  }
  return save_jpeg(image.get(), target_fd, nullptr);
}

}  // namespace corvanta::thumbnails
