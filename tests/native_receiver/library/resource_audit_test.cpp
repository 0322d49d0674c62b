// The resource audit route through the real router, over real files.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit_fixture.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;

// Audits resources over the real route with the fixture's audit(), then compares the reply, the
// record in memory and the stored row. add_media provides a resource with its file and store()
// writes the state to the index; after that a test changes the file, the record or the token. One
// test uses a hook to alter the record in the middle of an audit. The content has ten bytes, the
// same length as the replacement texts, so a file can differ in its hash alone.
constexpr std::string_view kContent = "0123456789";

class ResourceAuditTest : public AuditFixture {};

TEST_F(ResourceAuditTest, OutcomesOverRealFiles) {
  testing::TempDir outside;
  // The content equals the original, so only the place of the file can make the audit fail, not
  // its size or hash.
  testing::write_file(outside / "elsewhere.jpg", kContent);
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> damage;
    std::string error;
    bool audited_size;
    bool audited_hash;
  };
  // The two flags say whether the reply carries a measured size and hash. Of these cases only the
  // rewritten regular file is read, so the others report null for both.
  const Case cases[] = {
      {"deleted", [](const auto& p) { std::filesystem::remove(p); }, "final file is missing", false, false},
      {"same size, new content", [](const auto& p) { testing::write_file(p, "abcdefghij"); },
       "resource audit failed", true, true},
      {"link out of the root",
       [&](const auto& p) {
         std::filesystem::remove(p);
         std::filesystem::create_symlink(outside / "elsewhere.jpg", p);
       },
       "resource is outside the backup space", false, false},
      {"directory",
       [](const auto& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       "resource audit failed", false, false},
      {"fifo",
       [](const auto& p) {
         std::filesystem::remove(p);
         // No writer ever opens this fifo, so an audit that opened it in the ordinary blocking way
         // would never answer.
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "resource audit failed", false, false},
  };
  // Each case gets its own resource, r0 to r4, so one kind of damage cannot affect the next and
  // the failures add up for the final count.
  for (std::size_t i = 0; i < std::size(cases); ++i) add_media("r" + std::to_string(i), kContent);
  store();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string id = "r" + std::to_string(i);
    const std::filesystem::path path = *state().resources.at(id).final_path;
    cases[i].damage(path);
    auto [status, item] = audit("upload-1", id);
    ASSERT_EQ(status, 200) << item.dump();
    EXPECT_EQ(item["status"], "failed");
    EXPECT_EQ(item["cleanup_safe"], false);
    EXPECT_EQ(item["error"], cases[i].error);
    EXPECT_EQ(item["final_path"], path.string());
    // The reply has the same eight members whatever the outcome; values that were not measured are
    // null and not left out.
    EXPECT_EQ(item.size(), 8u);
    if (cases[i].audited_size) {
      EXPECT_EQ(item["audited_size"], kContent.size());
    } else {
      EXPECT_TRUE(item["audited_size"].is_null());
    }
    if (cases[i].audited_hash) {
      EXPECT_EQ(item["audited_sha256"], state::sha256_hex("abcdefghij"));
    } else {
      EXPECT_TRUE(item["audited_sha256"].is_null());
    }
    // A failed audit must reach the record in memory and the stored row alike, or the two would
    // disagree after a restart.
    EXPECT_EQ(state().resources.at(id).status, "failed");
    EXPECT_EQ(state().resources.at(id).error, cases[i].error);
    EXPECT_EQ(row(id).status, "failed");
  }
  // Five cases, five failures: the running totals are kept up to date with each audit.
  EXPECT_EQ(state().library_index.totals.audit_failed_count, std::size(cases));
}

TEST_F(ResourceAuditTest, RepairedFileIsVerifiedAgainAndAnIntactOneWritesNothing) {
  add_media("r1", kContent);
  add_media("r2", kContent);
  store();
  const std::filesystem::path path = *state().resources.at("r1").final_path;

  std::filesystem::remove(path);
  EXPECT_EQ(audit("upload-1", "r1").second["error"], "final file is missing");
  testing::write_file(path, kContent);
  // The resource is failed at this point, and an audit by the phone that owns it brings it back
  // and clears the error.
  auto [status, item] = audit("upload-1", "r1", kPhoneToken);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(item["status"], "verified");
  EXPECT_EQ(item["cleanup_safe"], true);
  EXPECT_TRUE(item["error"].is_null());
  EXPECT_EQ(item["audited_size"], kContent.size());
  EXPECT_EQ(item["audited_sha256"], state::sha256_hex(kContent));
  EXPECT_EQ(row("r1").status, "verified");
  EXPECT_FALSE(state().resources.at("r1").error.has_value());

  // Equal times in the row and in memory after two audits show that an intact file causes no
  // write.
  const StoredRow before = row("r2");
  EXPECT_EQ(audit("upload-1", "r2").second["cleanup_safe"], true);
  EXPECT_EQ(audit("upload-1", "r2").second["cleanup_safe"], true);
  EXPECT_EQ(row("r2").updated_at, before.updated_at);
  EXPECT_EQ(state().resources.at("r2").updated_at, before.updated_at);
}

TEST_F(ResourceAuditTest, WithoutFinalPathIsMarkedMissing) {
  state::NativeResource& r = add_resource("r1", "upload-1");
  // The status is not verified and there is no path to open, yet the audit still answers 200 and
  // marks the resource failed.
  r.status = "uploading";
  r.final_path.reset();
  store();
  auto [status, item] = audit("upload-1", "r1", kPhoneToken);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(item["error"], "final file is missing");
  EXPECT_TRUE(item["final_path"].is_null());
  EXPECT_EQ(state().resources.at("r1").status, "failed");
}

TEST_F(ResourceAuditTest, WhoMayAudit) {
  add_media("r1", kContent);
  add_media("r9", kContent, "upload-2");
  store();
  // The other phone has a valid token but does not own the upload, so it gets 403, unlike the
  // unknown token below.
  EXPECT_EQ(audit("upload-1", "r1", kOtherPhoneToken),
            error_reply(403, "resource does not belong to paired device"));
  EXPECT_EQ(audit("upload-1", "r1", std::nullopt).first, 401);
  EXPECT_EQ(audit("upload-1", "r1", "cvt_unknown").second["error"], "authorization token is required");
  EXPECT_EQ(audit("upload-x", "r1").second, error_body("upload not found"));
  // r9 exists but belongs to upload-2, so naming it under upload-1 must not find it.
  EXPECT_EQ(audit("upload-1", "r9").second, error_body("resource not found"));
  EXPECT_EQ(audit("upload-2", "r9").first, 200);  // the Desktop session audits any upload
  EXPECT_EQ(audit("upload-1", "r1", kPhoneToken).first, 200);
}

// The record is changed by the hook while its file is hashed: the audit must
// not overwrite the newer state.
TEST_F(ResourceAuditTest, RecordChangedWhileHashingGetsConflictAndKeepsTheNewerState) {
  struct Case {
    std::string name;
    std::function<void(state::NativeReceiverState&)> change;
    std::function<void(state::NativeReceiverState&)> check;
    // The conflict is the default reply; only the removed case replaces it.
    std::pair<std::uint16_t, json> reply = error_reply(409, "resource changed during audit");
  };
  const Case cases[] = {
      {"final path", [](auto& s) { s.resources.at("r1").final_path = "/elsewhere/new.jpg"; },
       [](auto& s) { EXPECT_EQ(s.resources.at("r1").final_path, "/elsewhere/new.jpg"); }},
      {"size", [](auto& s) { s.resources.at("r1").size = 99; },
       [](auto& s) { EXPECT_EQ(s.resources.at("r1").size, 99u); }},
      {"sha256", [](auto& s) { s.resources.at("r1").sha256 = std::string(64, 'b'); },
       [](auto& s) { EXPECT_EQ(s.resources.at("r1").sha256, std::string(64, 'b')); }},
      {"removed", [](auto& s) { s.resources.erase("r1"); },
       // The second lookup under the lock finds no resource before the comparison.
       [](auto& s) { EXPECT_FALSE(s.resources.contains("r1")); }, error_reply(404, "resource not found")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_media("r1", "changed!!!");  // the file differs: an applied audit would fail the resource
    // The record keeps the hash of the original content while the file holds other text of the
    // same length, so a verified status afterwards proves that the audit's result was dropped.
    state().resources.at("r1").sha256 = state::sha256_hex(kContent);
    store();
    // The hook takes the state lock itself, so the audit must not hold it while hashing. It lives
    // for one pass of the loop, and add_media sets r1 up again in the next.
    ScopedAuditHook hook([&](const state::NativeResource&) { c.change(**shared_->lock()); });
    EXPECT_EQ(audit("upload-1", "r1"), c.reply);
    c.check(state());
    if (state().resources.contains("r1")) {
      EXPECT_EQ(state().resources.at("r1").status, "verified");
    }
  }
}

// A row that cannot be written leaves memory as the stored index says.
TEST_F(ResourceAuditTest, FailedRowWritePutsTheResourceBack) {
  add_media("r1", kContent);
  store();
  // A size the index cannot hold makes the row write fail; the file then differs.
  state().resources.at("r1").size = std::uint64_t{1} << 63;
  // The size was changed behind the index, so its totals are rebuilt before the copies are taken.
  // 2^63 is one more than the largest signed 64-bit integer, which is what SQLite can hold.
  state::rebuild_library_index(state().library_index, state().resources, state().uploads, state().cleanup_events);
  const state::NativeResource before = state().resources.at("r1");
  const state::ReceiverLibraryIndex index_before = state().library_index;

  auto [status, body] = audit("upload-1", "r1");
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["error"], "receiver resource size exceeds SQLite INTEGER range");
  // The whole record is compared, so a status, error or time left over from the failed attempt
  // would be noticed.
  EXPECT_EQ(state().resources.at("r1"), before);
  EXPECT_EQ(state().library_index, index_before);
  // The row still says what store() wrote, since the write that would have changed it failed.
  EXPECT_EQ(row("r1").status, "verified");
}

}  // namespace
}  // namespace corvanta::native_receiver::library
