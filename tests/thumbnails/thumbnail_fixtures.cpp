/*
 * Produces image and video fixtures and reads back the properties that tests compare. JPEG and PNG
 * files share one gradient drawn by libvips, HEIC and MP4 files come from command-line encoders
 * whose failure is returned as false, and the huge PNG is assembled chunk by chunk. Files and data
 * URLs are both reduced to bytes and examined by the same reader.
 */
#include "thumbnails/thumbnail_fixtures.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <vips/vips.h>
#include <zlib.h>

#include "thumbnails/image_thumbnail.h"
#include "support/run_command.h"

namespace corvanta::testing {
namespace {

// Drops one GObject reference. libvips keeps its own references to the inputs of an operation, so
// the intermediate handles in gradient() may go while the result lives on.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// Builds a picture from pixel coordinates: band one is x, band two is y, and a constant third band
// is 0. The cast to 8 bits clips, so the pixel at (300, 20) becomes (255, 20, 0).
Image gradient(int width, int height) {
  if (!thumbnails::start_image_library()) throw std::runtime_error("libvips did not start");
  VipsImage* x = nullptr;
  VipsImage* banded = nullptr;
  VipsImage* cast = nullptr;
  if (vips_xyz(&x, width, height, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  // Each result gets its owner at once, so a throw in a later step still releases it.
  Image xy(x);
  if (vips_bandjoin_const1(xy.get(), &banded, 0.0, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  Image joined(banded);
  if (vips_cast_uchar(joined.get(), &cast, nullptr) != 0) throw std::runtime_error(vips_error_buffer());
  Image out(cast);
  VipsImage* srgb = nullptr;
  // Labels the three bands as sRGB colour without changing pixel values.
  if (vips_copy(out.get(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    throw std::runtime_error(vips_error_buffer());
  }
  return Image(srgb);
}

// Appends length, type, data and checksum. The length counts the data alone, while the checksum
// covers type and data: IHDR has length 13, and IEND has length 0 but still a checksum over its
// four letters. `type` must have at least four characters.
void append_chunk(std::string& png, const char* type, const std::string& data) {
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(data.size()));
  png.append(reinterpret_cast<const char*>(&length), 4);
  std::string body = std::string(type, 4) + data;
  png += body;
  const std::uint32_t crc = htonl(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  png.append(reinterpret_cast<const char*>(&crc), 4);
}

// 258 becomes the bytes 00 00 01 02.
std::string big_endian(std::uint32_t value) {
  const std::uint32_t network = htonl(value);
  return std::string(reinterpret_cast<const char*>(&network), 4);
}

}  // namespace

void write_test_jpeg(const std::filesystem::path& path, int width, int height, int orientation) {
  Image image = gradient(width, height);
  // Orientation 0 means that no tag is set.
  if (orientation != 0) vips_image_set_int(image.get(), "orientation", orientation);
  if (vips_jpegsave(image.get(), path.c_str(), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
}

void write_test_png(const std::filesystem::path& path, int width, int height) {
  Image image = gradient(width, height);
  if (vips_pngsave(image.get(), path.c_str(), nullptr) != 0) throw std::runtime_error(vips_error_buffer());
}

bool write_test_heic(const std::filesystem::path& path, int width, int height) {
  const std::filesystem::path png = path.string() + ".source.png";
  write_test_png(png, width, height);
  // The single quotes let paths contain spaces; a path must not contain a single quote itself.
  const bool made = run_ok("heif-enc -q 60 -o '" + path.string() + "' '" + png.string() + "'");
  // The source picture goes whether or not the encoder worked.
  std::filesystem::remove(png);
  return made;
}

bool write_test_mp4(const std::filesystem::path& path, int width, int height, int rotate) {
  // A rotated clip takes two runs: encode to a side file, then copy the stream into `path` with
  // the rotation added. Without rotation the first run writes `path` directly.
  const std::filesystem::path plain = rotate != 0 ? std::filesystem::path(path.string() + ".plain.mp4") : path;
  // Five frames at 10 per second make half a second. This pixel format needs an even width and
  // height with libx264.
  if (!run_ok("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
              ":rate=10 -frames:v 5 -pix_fmt yuv420p -c:v libx264 '" + plain.string() + "'")) {
    return false;
  }
  if (rotate == 0) return true;
  // The muxer writes the rotation as the track's display matrix when it copies a stream.
  const bool made = run_ok("ffmpeg -v error -y -i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=" +
                           std::to_string(rotate) + " '" + path.string() + "'");
  std::filesystem::remove(plain);
  return made;
}

// Writes an all-black picture of any size while holding one uncompressed row in memory; runs of
// zeros compress to very little, so the file stays small for its dimensions.
void write_huge_png(const std::filesystem::path& path, int width, int height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  // 1 bit per pixel, greyscale, deflate, no filter choice, no interlace.
  append_chunk(png, "IHDR", big_endian(width) + big_endian(height) + std::string("\x01\x00\x00\x00\x00", 5));
  // One filter byte plus the pixels rounded up to whole bytes: width 20 gives 1 + 27 / 8 = 4.
  const std::size_t row = 1 + (static_cast<std::size_t>(width) + 7) / 8;
  // Zero serves both as the "no filter" byte and as black pixels, so the same row can be fed
  // `height` times.
  const std::vector<Bytef> zero_row(row, 0);
  z_stream stream{};
  deflateInit(&stream, 9);
  std::string compressed;
  std::vector<Bytef> out(1 << 16);
  // The extra round at y == height has no input and finishes the stream; for height 3, rounds 0 to
  // 2 feed rows and round 3 ends it.
  for (int y = 0; y <= height; ++y) {
    const bool last = y == height;
    stream.next_in = const_cast<Bytef*>(zero_row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row);
    // A completely filled output buffer may mean that more is pending, so deflate() runs again
    // until room is left over.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  append_chunk(png, "IDAT", compressed);
  append_chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

ImageFacts read_image_facts(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return read_image_facts_from_bytes(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Bytes that libvips cannot open give default facts, not an exception. The image refers to `bytes`
// without copying them, so they must outlive it, as they do here.
ImageFacts read_image_facts_from_bytes(const std::string& bytes) {
  ImageFacts facts;
  if (!thumbnails::start_image_library()) return facts;
  Image image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
  if (!image) {
    // Empties libvips's shared error buffer, so this message does not turn up in a later,
    // unrelated error.
    vips_error_clear();
    return facts;
  }
  facts.width = vips_image_get_width(image.get());
  facts.height = vips_image_get_height(image.get());
  // A type of 0 means that the image has no such field.
  facts.has_orientation = vips_image_get_typeof(image.get(), "orientation") != 0;
  facts.has_exif = vips_image_get_typeof(image.get(), "exif-data") != 0;
  const char* loader = nullptr;
  if (vips_image_get_string(image.get(), "vips-loader", &loader) == 0 && loader) facts.loader = loader;
  return facts;
}

ImageFacts read_jpeg_data_url_facts(const std::string& data_url) {
  constexpr std::string_view prefix = "data:image/jpeg;base64,";
  if (!data_url.starts_with(prefix)) return {};
  const std::string_view encoded = std::string_view(data_url).substr(prefix.size());
  // Decoding yields 3 bytes for every 4 characters, so the encoded length is more than enough
  // room.
  std::string bytes(encoded.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                   reinterpret_cast<const unsigned char*>(encoded.data()),
                                   static_cast<int>(encoded.size()));
  // Malformed base64 gives a negative size and so default facts.
  if (size < 0) return {};
  // Padding is counted as zero bytes: "QQ==" gives size 3, the letter A and two zeros. For a JPEG
  // these follow the end of the picture.
  bytes.resize(static_cast<std::size_t>(size));
  return read_image_facts_from_bytes(bytes);
}

}  // namespace corvanta::testing
