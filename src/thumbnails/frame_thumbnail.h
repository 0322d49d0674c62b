// The frame path of thumbnails (FFmpeg): a video's first frame, and images that the
// image decoder cannot read. Reads the opened descriptor through its own I/O (no
// file or network protocol is ever opened, so a playlist cannot pull in another
// file), decodes one frame near the start of the first video stream, turns it by the
// stream's display matrix (phones store portrait video as landscape frames), scales
// it to the largest fit and writes it with the image library's JPEG encoder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "thumbnails/thumbnail_source.h"

namespace corvanta::thumbnails {

// Errors: "FFmpeg could not open this media item: {error}", "FFmpeg has no
// thumbnail provider for this file format ({error})", "FFmpeg could not decode a
// thumbnail frame: {error}", "FFmpeg returned an invalid thumbnail size", "FFmpeg
// could not create a thumbnail scaler", "FFmpeg could not convert the generated
// thumbnail", "unable to create thumbnail cache file: {error}", "unable to encode
// FFmpeg thumbnail: {error}".
[[nodiscard]] std::expected<void, std::string> render_frame_thumbnail(int source_fd,
                                                                      const std::filesystem::path& target,
                                                                      std::uint32_t size, Deadline deadline);

// The clockwise quarter turns (0 to 3) that a display matrix asks for; 0 for none.
int display_quarter_turns(const std::int32_t* display_matrix);

}  // namespace corvanta::thumbnails
