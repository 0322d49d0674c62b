// The window's loopback media origin, spoken to by curl on 127.0.0.1: only a
// request with this run's token in its path and the origin's own Host reaches an
// allowed file; ranges, HEAD, and the listener's end.
#include "shell/loopback_asset_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace corvanta::shell {
namespace {

// Drives the server over a real socket: each request is a curl process whose status line, headers
// and body come back through its output and files in a temporary directory. The fixture writes one
// file that the scope allows and one that it does not, starts a server over that scope and builds
// percent-encoded URLs from the server's prefix. The first test fetches the allowed file in
// several ways, then alters one part of the working request at a time. The second starts another
// server over the same scope, compares the two and ends one.
struct CurlReply {
  int status = 0;
  std::string head;  // the header block, lower-cased names
  std::string body;
};

// One request; `options` are further curl options (already quoted).
CurlReply curl(const std::string& url, const std::string& options = "") {
  testing::TempDir out;
  const std::string head = (out.path() / "head").string();
  const std::string body = (out.path() / "body").string();
  // The body and the headers go to files, so the status code is all that curl prints. With no HTTP
  // reply it prints 000, which becomes 0 below.
  const std::string status = testing::run_command("curl -s -o '" + body + "' -D '" + head + "' -w '%{http_code}' " +
                                                  options + " '" + url + "'");
  CurlReply reply;
  reply.status = status.empty() ? 0 : std::stoi(status);
  reply.head = testing::read_file(head);
  // Values are lowered together with the names, so expected texts must be lower case throughout.
  for (char& c : reply.head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  reply.body = testing::read_file(body);
  return reply;
}

class LoopbackAssetServerTest : public ::testing::Test {
 protected:
  LoopbackAssetServerTest() {
    // Both the scope and the URLs are built from the resolved path, so a symbolic link in the
    // temporary path cannot make them differ.
    root_ = std::filesystem::canonical(dir_.path());
    // 3 << 20 is 3145728, the total that the content-range checks expect.
    bytes_.resize(3 << 20);
    // The pattern repeats every 251 bytes, so data shifted by a power of two shows up: byte 256
    // holds 5, not 0.
    for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<char>(i % 251);
    testing::write_file(root_ / "IMG 0001.MP4", bytes_);
    testing::write_file(root_ / "outside.MP4", "not in the scope");
    scope_.allow(root_ / "IMG 0001.MP4");
    auto started = LoopbackAssetServer::start(scope_);
    // ASSERT macros cannot be used in a constructor, so a failed start leaves server_ null and
    // each test asserts on it first.
    EXPECT_TRUE(started.has_value()) << started.error();
    if (started) server_ = std::move(*started);
  }
  // The URL of a file as the video preview names it (its path percent-encoded).
  std::string url_of(const std::string& prefix, const std::string& name) const {
    // This stands for the root slash, which the loop skips. Each part adds a separator and the
    // last one is cut off: /tmp/x y becomes %2Ftmp%2Fx%20y. An empty name gives the folder itself.
    std::string encoded = "%2F";
    for (const auto& part : root_ / name) {
      if (part == "/" || part.empty()) continue;
      for (char c : part.string()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
      encoded += "%2F";
    }
    encoded.resize(encoded.size() - 3);
    return prefix + encoded;
  }
  std::string port() const { return server_->origin().substr(std::string("http://127.0.0.1:").size()); }

  testing::TempDir dir_;
  std::filesystem::path root_;
  std::string bytes_;
  commands::AssetScope scope_;
  // Declared last, so it is destroyed before the scope and the files.
  std::unique_ptr<LoopbackAssetServer> server_;
};

TEST_F(LoopbackAssetServerTest, ServesRangesOfAllowedFilesWithTheTokenOnly) {
  ASSERT_TRUE(server_);
  const std::string prefix = server_->url_prefix();
  ASSERT_TRUE(prefix.starts_with(server_->origin() + "/asset/"));
  // 7 is the length of "/asset/"; the next check proves that the 43 characters are the whole
  // token.
  const std::string token = prefix.substr(server_->origin().size() + 7, 43);
  ASSERT_EQ(prefix, server_->origin() + "/asset/" + token + "/");
  const std::string video = url_of(prefix, "IMG 0001.MP4");

  // Both ends of a range count, so this is 2500999 - 1000 + 1 = 2500000 bytes.
  const CurlReply part = curl(video, "-r 1000-2500999");
  EXPECT_EQ(part.status, 206);
  EXPECT_NE(part.head.find("content-range: bytes 1000-2500999/3145728\r\n"), std::string::npos) << part.head;
  EXPECT_NE(part.head.find("content-type: video/mp4\r\n"), std::string::npos) << part.head;
  EXPECT_NE(part.head.find("accept-ranges: bytes\r\n"), std::string::npos) << part.head;
  EXPECT_EQ(part.body, bytes_.substr(1000, 2500000));

  const CurlReply whole = curl(video);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes_);
  EXPECT_EQ(curl(video, "-r 4000000-").status, 416);

  // HEAD: the head a GET gets, no body, and the connection serves the next request.
  const CurlReply head = curl(video, "-I -r 0-99");
  EXPECT_EQ(head.status, 206);
  EXPECT_NE(head.head.find("content-length: 100\r\n"), std::string::npos) << head.head;
  EXPECT_NE(head.head.find("content-range: bytes 0-99/3145728\r\n"), std::string::npos) << head.head;
  const std::filesystem::path next = dir_.path() / "next";
  // One curl process sends both requests, so stray bytes after the HEAD reply would spoil the
  // second one. The reuse message is part of the -v output on stderr, hence 2>&1.
  const std::string both = testing::run_command("curl -s -v -I -r 0-99 '" + video + "' --next -s -o '" + next.string() +
                                                "' -r 100-199 '" + video + "' 2>&1");
  EXPECT_EQ(testing::read_file(next), bytes_.substr(100, 100)) << "a body after the HEAD reply:\n" << both;
  EXPECT_NE(both.find("Re-using existing connection"), std::string::npos) << both;

  struct Refused {
    const char* what;
    std::string url;
    std::string options;
  };
  // Has the real token's length but differs from it: the last character is B if the real one is A,
  // otherwise A.
  const std::string other_token = std::string(token.size() - 1, 'A') + (token.back() == 'A' ? "B" : "A");
  const Refused refused[] = {
      {"no token", server_->origin() + "/asset/" + video.substr(prefix.size()), ""},
      {"a wrong token", server_->origin() + "/asset/" + other_token + "/" + video.substr(prefix.size()), ""},
      {"the token cut short", server_->origin() + "/asset/" + token.substr(0, 42) + "/" + video.substr(prefix.size()), ""},
      {"a file outside the scope", url_of(prefix, "outside.MP4"), ""},
      {"the folder of the allowed file", url_of(prefix, ""), ""},
      {"another host name (rebinding)", video, "-H 'Host: evil.example:" + port() + "'"},
      {"localhost by name", video, "-H 'Host: localhost:" + port() + "'"},
      {"another port", video, "-H 'Host: 127.0.0.1:1'"},
      {"no Host", video, "-H 'Host:'"},
      {"a POST", video, "-X POST"},
      {"a page of the program", server_->origin() + "/index.html", ""},
  };
  for (const Refused& row : refused) {
    SCOPED_TRACE(row.what);
    const CurlReply reply = curl(row.url, row.options);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body.find(bytes_.substr(0, 64)), std::string::npos);
    EXPECT_EQ(reply.body.find("not in the scope"), std::string::npos);
  }
}

TEST_F(LoopbackAssetServerTest, EachRunHasItsOwnTokenAndPortAndTheEndClosesIt) {
  ASSERT_TRUE(server_);
  auto second = LoopbackAssetServer::start(scope_);
  ASSERT_TRUE(second.has_value()) << second.error();
  // Only the parts after the origin are compared, since different ports would make the full
  // prefixes differ anyway.
  EXPECT_NE((*second)->url_prefix().substr((*second)->origin().size()),
            server_->url_prefix().substr(server_->origin().size()));
  EXPECT_NE((*second)->origin(), server_->origin());
  const std::string video = url_of((*second)->url_prefix(), "IMG 0001.MP4");
  EXPECT_EQ(curl(video, "-r 0-0").status, 206);
  // Resets the unique_ptr inside the expected value, which destroys the server. The 206 just
  // before shows that the URL was good until then.
  second->reset();
  EXPECT_EQ(curl(video, "-r 0-0").status, 0) << "the listener still answers after its end";
}

}  // namespace
}  // namespace corvanta::shell
