// Media files made by the tests themselves: JPEG and PNG through libvips, HEIC
// through heif-enc, MP4 through ffmpeg's test source, and a PNG whose header
// claims a huge size, written with zlib.
#pragma once

#include <filesystem>
#include <string>

namespace corvanta::testing {

// A JPEG of the size with noise-free gradient pixels; `orientation` 0 writes no EXIF orientation.
void write_test_jpeg(const std::filesystem::path& path, int width, int height, int orientation = 0);
void write_test_png(const std::filesystem::path& path, int width, int height);
// Through heif-enc from a PNG; false when the encoder is missing.
bool write_test_heic(const std::filesystem::path& path, int width, int height);
// An H.264 MP4 of a few frames; rotate 90 stores a display matrix for a quarter turn.
bool write_test_mp4(const std::filesystem::path& path, int width, int height, int rotate = 0);
// A valid 1-bit greyscale PNG of width x height, all zero, compressed.
void write_huge_png(const std::filesystem::path& path, int width, int height);

struct ImageFacts {
  int width = 0;
  int height = 0;
  bool has_orientation = false;
  bool has_exif = false;
  std::string loader;
};
// What libvips reads from an image file (width 0 when it cannot read it).
ImageFacts read_image_facts(const std::filesystem::path& path);
ImageFacts read_image_facts_from_bytes(const std::string& bytes);
// What libvips reads from a "data:image/jpeg;base64," URL (width 0 for any other text).
ImageFacts read_jpeg_data_url_facts(const std::string& data_url);

}  // namespace corvanta::testing
