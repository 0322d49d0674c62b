// Large previews against the real corvanta-receiver tool over TLS: the body is
// streamed from the file the checks opened, after the receiver lock is released,
// so a slow reader holds neither the lock nor the range in memory, and a file
// that changes under the stream never sends bytes it does not hold. The files are
// found by media discovery, which any paired client may preview.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/e2e_client.h"
#include "e2e/receiver_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Every MiB of the file differs from the others, so that a wrong offset shows.
void write_pattern_file(const fs::path& path, std::uint64_t mebibytes, char salt) {
  std::ofstream out(path, std::ios::binary);
  std::string block(kMiB, '\0');
  for (std::uint64_t i = 0; i < mebibytes; ++i) {
    for (std::size_t j = 0; j < block.size(); j += 64) {
      const std::string tag = fmt::format("{}:{:08}:{:08}|", salt, i, j);  // 20 bytes of each 64
      block.replace(j, tag.size(), tag);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Peak resident memory of a process in KiB, from procfs.
std::uint64_t peak_resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

bool same_prefix(const fs::path& got, const fs::path& source, std::uint64_t length) {
  return testing::run_command(
             fmt::format("cmp -n {} '{}' '{}' >/dev/null 2>&1 && echo same", length, got.string(), source.string())) ==
         "same\n";
}

class PreviewStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    fs::create_directories(space());
    port_ = free_local_port();
    ASSERT_NE(port_, 0);
  }

  fs::path space() const { return dir_ / "space"; }
  std::string url() const { return fmt::format("https://127.0.0.1:{}", port_); }

  // Starts the receiver on the space and waits until discovery filed `name`;
  // the preview URL of that resource.
  std::string start_and_find(const std::string& name) {
    tool_ = std::make_unique<ReceiverProcess>(
        std::vector<std::string>{"--root", space().string(), "--port", std::to_string(port_), "--url", url(),
                                 "--token-file", (dir_ / "desktop.token").string()},
        dir_ / "stderr.txt");
    if (!tool_->read_line()) return "";
    token_ = testing::read_file(dir_ / "desktop.token");
    for (int i = 0; i < 600; ++i) {
      const json page = curl_json("GET", url() + "/api/v1/library/resources", token_);
      for (const json& row : page.value("resources", json::array())) {
        if (row.value("filename", "") == name && row.value("status", "") == "verified") {
          return fmt::format("{}/api/v1/library/resources/{}/preview", url(), row["resource_id"].get<std::string>());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  // curl reading the whole file as one range at `rate`, in the background.
  std::unique_ptr<ReceiverProcess> slow_read(const std::string& preview, const std::string& rate,
                                             const fs::path& out) {
    return std::make_unique<ReceiverProcess>(
        "/usr/bin/curl",
        std::vector<std::string>{"-k", "-s", "-m", "120", "--limit-rate", rate, "-H", "Authorization: Bearer " + token_,
                                 "-H", "Range: bytes=0-", "-o", out.string(), preview},
        dir_ / "curl-stderr.txt");
  }

  static void wait_for_bytes(const fs::path& out, std::uint64_t at_least) {
    for (int i = 0; i < 1200 && file_size_or_zero(out) < at_least; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  testing::TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ReceiverProcess> tool_;
  std::string token_;
};

TEST_F(PreviewStreamingTest, ASlowReaderHoldsNeitherOtherClientsNorTheRangeInMemory) {
  const fs::path video = space() / "IMG_0001.MOV";
  write_pattern_file(video, 256, 'v');
  const std::string preview = start_and_find("IMG_0001.MOV");
  ASSERT_FALSE(preview.empty()) << testing::read_file(dir_ / "stderr.txt");
  const std::uint64_t peak_before = peak_resident_kib(tool_->pid());

  const fs::path out = dir_ / "read.bin";
  auto reader = slow_read(preview, "48M", out);
  wait_for_bytes(out, 4 * kMiB);
  // Another connection is answered while the range is still being read.
  const json summary = curl_json("GET", url() + "/api/v1/library/summary", token_);
  EXPECT_TRUE(summary.contains("total_resources")) << summary.dump();
  EXPECT_LT(file_size_or_zero(out), 256 * kMiB);
  EXPECT_EQ(reader->wait(), 0);

  EXPECT_EQ(file_size_or_zero(out), 256 * kMiB);
  EXPECT_TRUE(same_prefix(out, video, 256 * kMiB));
  // A few MiB for the piece buffer and TLS, never the 256 MiB range.
  const std::uint64_t peak_after = peak_resident_kib(tool_->pid());
  EXPECT_LT(peak_after - peak_before, 32 * 1024) << peak_before << " KiB before, " << peak_after << " KiB after";
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

TEST_F(PreviewStreamingTest, AFileTruncatedWhileStreamingEndsTheResponseEarly) {
  const fs::path video = space() / "IMG_0002.MOV";
  write_pattern_file(video, 64, 't');
  const fs::path original = dir_ / "original.bin";
  fs::copy_file(video, original);
  const std::string preview = start_and_find("IMG_0002.MOV");
  ASSERT_FALSE(preview.empty()) << testing::read_file(dir_ / "stderr.txt");

  const fs::path out = dir_ / "read.bin";
  auto reader = slow_read(preview, "8M", out);
  wait_for_bytes(out, kMiB);
  fs::resize_file(video, 32 * kMiB);
  EXPECT_NE(reader->wait(), 0);  // the connection ends before Content-Length bytes
  const std::uint64_t received = file_size_or_zero(out);
  EXPECT_GT(received, 0u);
  EXPECT_LE(received, 32 * kMiB);
  EXPECT_TRUE(same_prefix(out, original, received));

  // The next connection is served as usual; the file no longer has its verified size.
  const json summary = curl_json("GET", url() + "/api/v1/library/summary", token_);
  EXPECT_TRUE(summary.contains("total_resources")) << summary.dump();
  EXPECT_EQ(curl_json("GET", preview, token_),
            (json{{"error", "resource size no longer matches the verified backup"}}));
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

TEST_F(PreviewStreamingTest, ALinkSwappedInWhileStreamingIsNeverSent) {
  const fs::path video = space() / "IMG_0003.MOV";
  write_pattern_file(video, 64, 'a');
  const fs::path original = dir_ / "original.bin";
  fs::copy_file(video, original);
  const fs::path secret = dir_ / "secret.bin";  // outside the space, the same length
  write_pattern_file(secret, 64, 's');
  const std::string preview = start_and_find("IMG_0003.MOV");
  ASSERT_FALSE(preview.empty()) << testing::read_file(dir_ / "stderr.txt");

  const fs::path out = dir_ / "read.bin";
  auto reader = slow_read(preview, "16M", out);
  wait_for_bytes(out, kMiB);
  const fs::path link = space() / "link.tmp";
  fs::create_symlink(secret, link);
  fs::rename(link, video);  // the name now leads out of the space
  EXPECT_EQ(reader->wait(), 0);
  EXPECT_EQ(file_size_or_zero(out), 64 * kMiB);
  EXPECT_TRUE(same_prefix(out, original, 64 * kMiB));

  EXPECT_EQ(curl_json("GET", preview, token_), (json{{"error", "resource is outside the backup space"}}));
  EXPECT_EQ(tool_->stop(SIGTERM), 0);
}

}  // namespace
}  // namespace corvanta::e2e
