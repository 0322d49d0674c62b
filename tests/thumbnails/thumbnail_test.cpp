// Thumbnails of real files made by the test: the image decoder with orientation and
// shrink-on-load, the FFmpeg frame path with display rotation, the cache and its
// mends (a FIFO, a huge header, a PostScript file named like a photo).
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vips/vips.h>

#include "thumbnails/frame_thumbnail.h"
#include "thumbnails/image_thumbnail.h"
#include "thumbnails/resource_thumbnail.h"
#include "thumbnails/thumbnail_fixtures.h"
#include "thumbnails/thumbnail_generation.h"
#include "thumbnails/thumbnail_rules.h"
#include "native_receiver/state/base64url.h"
#include "support/expected_matchers.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::thumbnails {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ImageFacts;

// The decoder called here takes the URL alphabet without padding, so standard base64 is rewritten
// first: "+/8=" becomes "-_8". Text that does not decode gives an empty string, which then fails
// the caller's comparison.
std::string decode_base64(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return native_receiver::state::decode_base64url(text).value_or("");
}

// Each test gets its own temporary folder with a library inside. The cache folder is only named
// here, not created, so requests have to make it themselves.
class ThumbnailTest : public ::testing::Test {
 protected:
  fs::path file(std::string_view name) const { return dir_ / "library" / name; }
  fs::path cache() const { return dir_ / "library" / ".corvanta-cache" / "thumbnails"; }

  ThumbnailTest() { fs::create_directories(dir_ / "library"); }

  // One request as the command makes it; the facts of the returned JPEG.
  ResourceThumbnail request(const fs::path& path, std::uint32_t size, bool video = false) {
    return make_resource_thumbnail("res-1", path, cache(), size, video);
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. A reply without a URL
  // therefore returns default facts, and the caller's width check fails instead of an empty
  // optional being read. The reason is dereferenced only when the first expectation fails, which
  // means that it is set.
  static ImageFacts facts_of(const ResourceThumbnail& reply) {
    EXPECT_FALSE(reply.reason) << *reply.reason;
    if (!reply.data_url) return {};
    EXPECT_THAT(*reply.data_url, StartsWith("data:image/jpeg;base64,"));
    // 23 is the length of "data:image/jpeg;base64,", so what remains is the bare base64 text.
    return testing::read_image_facts_from_bytes(decode_base64(reply.data_url->substr(23)));
  }
  // Reads the metadata anew on each call, so the key follows the file's present size and
  // modification time. Take the key before changing a file if the old one is needed.
  std::string key_of(const fs::path& path, std::uint32_t size, bool video = false) {
    struct stat metadata {};
    EXPECT_EQ(::stat(path.c_str(), &metadata), 0);
    return thumbnail_cache_key(path, metadata, size, video);
  }
  std::vector<std::string> cache_names() const {
    std::vector<std::string> names;
    // With an error code a missing cache folder gives an empty list instead of an exception. The
    // names are sorted because directory order is unspecified.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache(), ec)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }

  testing::TempDir dir_;
};

// The longer displayed side becomes the requested size and the other keeps the ratio: 4000x3000 at
// 320 gives 3000 * 320 / 4000 = 240. Rotation counts before fitting, so the 400x300 JPEG with
// orientation 6 is shown as 300x400 and gives 240x320, and the turned 1280x720 clip gives 180x320.
// The 100x50 PNG is enlarged to 320x160.
TEST_F(ThumbnailTest, RealFilesGiveTheirFittedOrientedSizes) {
  struct Case {
    std::string name;
    std::uint32_t size;
    bool video;
    int width;
    int height;
  };
  testing::write_test_jpeg(file("big.jpg"), 4000, 3000);
  testing::write_test_jpeg(file("turned.jpg"), 400, 300, 6);
  testing::write_test_png(file("small.png"), 100, 50);
  ASSERT_TRUE(testing::write_test_heic(file("photo.heic"), 640, 480));
  ASSERT_TRUE(testing::write_test_mp4(file("clip.mp4"), 1280, 720));
  ASSERT_TRUE(testing::write_test_mp4(file("portrait.mp4"), 1280, 720, 90));
  const std::vector<Case> cases = {
      {"big.jpg", 320, false, 320, 240},      {"big.jpg", 1600, false, 1600, 1200},
      {"turned.jpg", 320, false, 240, 320},   {"small.png", 320, false, 320, 160},
      {"photo.heic", 320, false, 320, 240},   {"clip.mp4", 320, true, 320, 180},
      {"portrait.mp4", 320, true, 180, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.size));
    const ImageFacts facts = facts_of(request(file(c.name), c.size, c.video));
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_THAT(facts.loader, StartsWith("jpegload"));
    // The orientation is applied, so none is stored; no EXIF (and no GPS) leaves.
    EXPECT_FALSE(facts.has_orientation);
    EXPECT_FALSE(facts.has_exif);
    // The cache file is found through a key computed here from the file's own metadata, which ties
    // the request's naming to thumbnail_cache_key.
    EXPECT_TRUE(fs::is_regular_file(cache() / (key_of(file(c.name), c.size, c.video) + ".jpg")));
  }
  // Cache files and the prune marker only: no temporary file is left.
  for (const std::string& name : cache_names()) {
    if (name != ".last-prune") {
      EXPECT_THAT(name, ::testing::MatchesRegex("[0-9a-f]{64}\\.jpg"));
    }
  }
}

// Steps through one cache entry's life: made, served unchanged, given up for another key, and made
// again when empty. The source file's bytes stay the same throughout; only its modification time
// moves.
TEST_F(ThumbnailTest, TheCacheFileIsReusedUntilTheFileOrSizeChangesAndAnEmptyOneIsRemade) {
  testing::write_test_jpeg(file("a.jpg"), 800, 600);
  const ResourceThumbnail first = request(file("a.jpg"), 320);
  ASSERT_TRUE(first.data_url);
  const fs::path cached = cache() / (key_of(file("a.jpg"), 320) + ".jpg");
  // Bytes that no decoder made: a second request returns them, so it decoded nothing.
  testing::write_file(cached, "cached bytes");
  EXPECT_EQ(decode_base64(request(file("a.jpg"), 320).data_url->substr(23)), "cached bytes");

  const std::string old_key = key_of(file("a.jpg"), 320);
  EXPECT_NE(key_of(file("a.jpg"), 1600), old_key);
  EXPECT_NE(key_of(file("a.jpg"), 320, true), old_key);
  // Only the modification time changes here, so a different key shows that the time alone is
  // enough to retire an entry.
  fs::last_write_time(file("a.jpg"), fs::last_write_time(file("a.jpg")) + std::chrono::seconds(5));
  EXPECT_NE(key_of(file("a.jpg"), 320), old_key);

  testing::write_file(cached, "");
  // Putting the time back restores the first key, so the request meets the emptied file. Without
  // this step it would look under another name and the empty entry would go untested.
  fs::last_write_time(file("a.jpg"), fs::last_write_time(file("a.jpg")) - std::chrono::seconds(5));
  EXPECT_EQ(facts_of(request(file("a.jpg"), 320)).width, 320);
}

// An image request that fails in the image decoder goes on to FFmpeg, and its reason joins both
// texts with "; ". A video request goes to FFmpeg alone, so its reason holds no semicolon.
TEST_F(ThumbnailTest, FailuresGiveBothTextsAndLeaveNoTemporaryFile) {
  testing::write_file(file("noise.jpg"), std::string(4096, 'x'));
  const ResourceThumbnail image = request(file("noise.jpg"), 320);
  EXPECT_FALSE(image.data_url);
  ASSERT_TRUE(image.reason);
  EXPECT_THAT(*image.reason, StartsWith("unable to detect image format: "));
  EXPECT_THAT(*image.reason, HasSubstr("; FFmpeg could not open this media item: "));

  const ResourceThumbnail video = request(file("noise.jpg"), 320, true);
  EXPECT_THAT(*video.reason, StartsWith("FFmpeg could not open this media item: "));
  EXPECT_THAT(*video.reason, ::testing::Not(HasSubstr(";")));

  EXPECT_THAT(*request(file("missing.jpg"), 320).reason,
              StartsWith("unable to open image resource: No such file or directory"));
  // The prune marker of the first request is all the folder holds.
  EXPECT_EQ(cache_names(), std::vector<std::string>{".last-prune"});
}

// The image library keeps one error text for the whole process: failures at the
// same moment each keep their own reason, in plain words, never the library's.
TEST_F(ThumbnailTest, ConcurrentFailuresEachGiveTheirOwnPlainReason) {
  testing::write_file(file("noise.jpg"), std::string(4096, 'x'));
  testing::write_huge_png(file("huge.png"), 50'000, 50'000);
  // The eight signature bytes are right, so the file is taken for a PNG and fails later, on the
  // filler behind them. That separates its reason from that of noise.jpg, which no format matches.
  testing::write_file(file("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'));
  const struct {
    const char* name;
    std::string reason;
  } cases[] = {
      {"noise.jpg", "unable to detect image format: the file's format is not supported"},
      {"huge.png", "unable to decode image resource: the image is too large"},
      {"broken.png", "unable to decode image resource: the file could not be read"},
  };
  std::vector<std::future<std::string>> outcomes;
  // Eight rounds of three files start 24 tasks on threads of their own. The round is part of the
  // output name, so no two tasks write to the same file.
  for (int round = 0; round < 8; ++round) {
    for (const auto& c : cases) {
      outcomes.push_back(std::async(std::launch::async, [this, name = std::string(c.name), round] {
        auto source = open_thumbnail_source(file(name));
        if (!source) return "not opened: " + source.error();
        const fs::path out = dir_ / fmt::format("{}-{}.jpg", name, round);
        testing::write_file(out, "");
        auto made = render_image_thumbnail(source->fd.get(), out, 320,
                                           std::chrono::steady_clock::now() + std::chrono::seconds(60));
        return made ? std::string("made") : made.error();
      }));
    }
  }
  // Outcomes were added in case order within each round, so the index modulo 3 finds the case:
  // outcome 7 is 7 % 3 = 1, huge.png.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(cases[i % std::size(cases)].name);
    EXPECT_EQ(outcomes[i].get(), cases[i % std::size(cases)].reason);
  }
}

// Each reduced image makes the library compile a vector program at its build
// and free it with the image. That code memory takes no lock on free, so many
// threads at once (as the thumbnail pool runs them) corrupted it and the heap.
// Once the library has started, reduced images on many threads stay whole.
TEST(ImageLibrary, ReducedImagesOnManyThreadsStayWhole) {
  // The library has to be started before any thread uses it, since the test is about the state
  // that this call leaves.
  ASSERT_TRUE(start_image_library());
  constexpr int kThreads = 16;
  constexpr int kImages = 1500;
  std::vector<std::future<std::string>> outcomes;
  for (int thread = 0; thread < kThreads; ++thread) {
    outcomes.push_back(std::async(std::launch::async, [thread] {
      for (int i = 0; i < kImages; ++i) {
        VipsImage* black = nullptr;
        // The height runs from 48 to 63 and shifts with both thread and image: thread 5 at image
        // 20 gets 48 + 25 % 16 = 57. Threads thus work on differing sizes at the same moment.
        if (vips_black(&black, 16, 48 + (thread + i) % 16, nullptr) != 0) return std::string("no image");
        VipsImage* reduced = nullptr;
        const int failed = vips_reducev(black, &reduced, 1.5, nullptr);
        // The reduced image holds its own reference to its input, so this one can go at once.
        // Releasing it before the check covers the failure path too.
        g_object_unref(black);
        if (failed != 0) return std::string("not reduced");
        std::size_t length = 0;
        // libvips computes pixels on demand, so the reduction runs in this call. The returned
        // buffer belongs to the caller and is released with g_free.
        void* pixels = vips_image_write_to_memory(reduced, &length);
        g_object_unref(reduced);
        if (pixels == nullptr) return std::string("not written");
        g_free(pixels);
      }
      return std::string("whole");
    }));
  }
  for (auto& outcome : outcomes) EXPECT_EQ(outcome.get(), "whole");
}

// Opening a FIFO for reading normally waits for a writer, and none ever comes here. The request
// therefore runs on another thread, where a wait of five seconds can tell a refusal from a hang.
TEST_F(ThumbnailTest, AFifoOrALinkIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(file("x.jpg").c_str(), 0600), 0);
  testing::write_test_jpeg(file("real.jpg"), 64, 64);
  fs::create_symlink(file("real.jpg"), file("link.jpg"));
  auto fifo = std::async(std::launch::async, [&] { return request(file("x.jpg"), 320); });
  ASSERT_EQ(fifo.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a worker blocked on a FIFO";
  EXPECT_EQ(fifo.get().reason, "unable to open image resource: not a regular file");
  // "Too many levels" begins the system's text for ELOOP. The link points to a valid JPEG, so it
  // is refused for being a link and not for its content.
  EXPECT_THAT(*request(file("link.jpg"), 320).reason, StartsWith("unable to open image resource: Too many levels"));
}

// Both decoders take an absolute deadline on the steady clock. The image decoder gets 200 ms for a
// picture that needs longer, and the frame decoder gets a deadline that has already passed.
TEST_F(ThumbnailTest, TheTimeLimitStopsBothDecoders) {
  // Within the dimension cap, but seconds of decoding.
  testing::write_huge_png(file("wide.png"), 16'000, 16'000);
  ASSERT_TRUE(testing::write_test_mp4(file("clip.mp4"), 1280, 720));
  auto png = open_thumbnail_source(file("wide.png"));
  auto mp4 = open_thumbnail_source(file("clip.mp4"));
  ASSERT_TRUE(png && mp4);
  testing::write_file(dir_ / "out.jpg", "");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(render_image_thumbnail(png->fd.get(), dir_ / "out.jpg", 320, started + std::chrono::milliseconds(200)),
              IsErrorWith("unable to decode image resource: the time limit for one thumbnail was reached"));
  // The bound is looser than the 200 ms limit because the decoder needs some time to notice the
  // deadline and stop.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_THAT(render_frame_thumbnail(mp4->fd.get(), dir_ / "out.jpg", 320, started),
              IsErrorWith(StartsWith("FFmpeg could not open this media item: ")));
  // The same clip through the same descriptor succeeds with ten seconds to spare, so the failure
  // above came from the deadline and not from the file.
  EXPECT_THAT(render_frame_thumbnail(mp4->fd.get(), dir_ / "out.jpg", 320,
                                     std::chrono::steady_clock::now() + std::chrono::seconds(10)),
              ::testing::Truly([](const auto& made) { return made.has_value(); }));
}

// The probe runs one decode in a process of its own, so its peak memory is the decode's.
std::vector<std::string> run_probe(const fs::path& source, const fs::path& cache_file, const std::string& path_dirs) {
  // The given folders go in front of the inherited PATH, so a program in them is found before an
  // installed one of the same name. The paths stand in single quotes and so must not contain one
  // themselves.
  std::istringstream lines(testing::run_command("PATH='" + path_dirs + "':\"$PATH\" '" CORVANTA_THUMBNAIL_PROBE "' '" +
                                                source.string() + "' '" + cache_file.string() + "' 320"));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// At one bit per pixel, 50,000 x 50,000 pixels unpack to about 312 MB from a file under 2 MiB. Low
// memory growth and a short run show that the size was refused from the header, before the pixels
// were unpacked.
TEST_F(ThumbnailTest, AHugeHeaderIsRefusedBeforeDecodingWithinTheMemoryBound) {
  testing::write_huge_png(file("huge.png"), 50'000, 50'000);
  EXPECT_LT(fs::file_size(file("huge.png")), 2u * 1024 * 1024);
  const std::vector<std::string> probe = run_probe(file("huge.png"), cache() / "huge.jpg", "/nonexistent");
  ASSERT_EQ(probe.size(), 3u);
  EXPECT_THAT(probe[0], HasSubstr("unable to decode image resource: the image is too large"));
  // The probe reports KiB, so 256 * 1024 stands for 256 MiB.
  EXPECT_LT(std::stol(probe[1]), 256L * 1024) << "KiB of peak memory growth";
  EXPECT_LT(std::stol(probe[2]), 1000) << "milliseconds";
}

// A one-page PDF with a filled square, its cross-reference table computed.
std::string tiny_pdf() {
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      "<< /Length 21 >>\nstream\n0 0 50 50 re f\nQ q\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // first is 9, the length of "%PDF-1.4\n". Changing the header or an object moves the later
    // offsets by itself.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table counts five entries: the free entry 0 and the four objects. Each entry has to be
  // exactly 20 bytes, which is why a space stands before the newline.
  pdf += "xref\n0 5\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  return pdf + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST_F(ThumbnailTest, DocumentsNamedLikePhotosReachNoUntrustedLoaderOrDelegate) {
  testing::write_file(file("x.jpg"), "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 100 100\nnewpath 0 0 moveto 100 100 lineto "
                                     "stroke showpage\n%%EOF\n");
  testing::write_file(file("doc.jpg"), tiny_pdf());
  // A stand-in for Ghostscript that leaves a mark when anything starts it.
  fs::create_directories(dir_ / "bin");
  for (const char* name : {"gs", "gsx", "gsc"}) {
    // The script needs the execute permission set below, or a lookup through PATH would pass over
    // it and the marker would prove nothing.
    testing::write_file(dir_ / "bin" / name, "#!/bin/sh\ntouch '" + (dir_ / "started").string() + "'\nexit 1\n");
    fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
  }
  // No loader reads PostScript without a delegate; the PDF loader (poppler) is one
  // of the untrusted loaders, which never see the file.
  for (const auto& [name, reason] : {std::pair{"x.jpg", "unable to detect image format: "},
                                     std::pair{"doc.jpg", "thumbnail format is not supported by the bundled decoder: "
                                                          "the file's format is not supported; FFmpeg "}}) {
    SCOPED_TRACE(name);
    const fs::path cache_file = cache() / (std::string(name) + ".thumb.jpg");
    const std::vector<std::string> probe = run_probe(file(name), cache_file, (dir_ / "bin").string());
    ASSERT_FALSE(probe.empty());
    EXPECT_THAT(probe[0], StartsWith(reason));
    EXPECT_FALSE(fs::exists(cache_file));
  }
  // Checked after both probes, so one marker left by either file fails the test.
  EXPECT_FALSE(fs::exists(dir_ / "started"));
}

// A quote inside the id must come out escaped, and an absent value is written as null, so both
// keys are present in either reply.
TEST(ResourceThumbnailJson, KeysInOrderWithNulls) {
  EXPECT_EQ(serialize_resource_thumbnail({"r\"1", "data:image/jpeg;base64,AA==", std::nullopt}),
            R"({"resource_id":"r\"1","data_url":"data:image/jpeg;base64,AA==","reason":null})");
  EXPECT_EQ(serialize_resource_thumbnail({"r", std::nullopt, "why"}),
            R"({"resource_id":"r","data_url":null,"reason":"why"})");
}

}  // namespace
}  // namespace corvanta::thumbnails
