// The paged library audit through the real router, with a moved monotonic clock.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "audit_fixture.h"

namespace corvanta::native_receiver::library {
namespace {

using nlohmann::json;
using ::testing::StartsWith;

// Ten bytes long, like the "abcdefghij" used below, so swapping the two changes the hash but not
// the size.
constexpr std::string_view kContent = "0123456789";

class LibraryAuditTest : public AuditFixture {
 protected:
  // Seven stored resources r0..r6 and one without a final path.
  void add_seven() {
    for (int i = 0; i < 7; ++i) add_media("r" + std::to_string(i), kContent);
    // Without a final path there is no file to audit, so this resource is left out and the total
    // is 7, not 8.
    add_resource("pending", "upload-1").final_path.reset();
    store();
  }

  // A limit of 1 audits r0 and leaves six resources to do, so the session stays open and its next
  // offset is 1.
  std::string open_session() {
    auto [status, page] = library_audit(json{{"limit", 1}});
    EXPECT_EQ(status, 200) << page.dump();
    return page.value("audit_id", "");
  }
};

TEST_F(LibraryAuditTest, WalksSevenResourcesInPagesOfThree) {
  add_seven();
  // r4 sits at offset 4, inside the second page, which covers r3 to r5.
  std::filesystem::remove(*state().resources.at("r4").final_path);

  auto [status, first] = library_audit(json{{"limit", 3}});
  ASSERT_EQ(status, 200) << first.dump();
  const std::string id = first["audit_id"];
  EXPECT_THAT(id, ::testing::MatchesRegex("audit-[0-9a-f]{32}"));
  std::vector<json> pages{first};
  // Follows the paging as a client does: each request passes on the next_offset of the page before
  // it, until has_more is false.
  while (pages.back()["has_more"] == true) {
    auto [s, page] = library_audit(json{{"audit_id", id}, {"offset", pages.back()["next_offset"]}, {"limit", 3}});
    ASSERT_EQ(s, 200) << page.dump();
    pages.push_back(page);
  }
  ASSERT_EQ(pages.size(), 3u);
  // Seven resources in pages of three: 3 + 3 + 1, with the last next_offset equal to the total.
  const std::uint64_t checked[] = {3, 3, 1}, next[] = {3, 6, 7}, offsets[] = {0, 3, 6};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i]["checked"], checked[i]);
    EXPECT_EQ(pages[i]["next_offset"], next[i]);
    EXPECT_EQ(pages[i]["offset"], offsets[i]);
    EXPECT_EQ(pages[i]["total"], 7);
    EXPECT_EQ(pages[i]["limit"], 3);
    EXPECT_EQ(pages[i]["has_more"], i < 2);
  }
  EXPECT_EQ(pages[1]["failed"], 1);
  EXPECT_EQ(pages[1]["passed"], 2);
  ASSERT_EQ(pages[1]["failures"].size(), 1u);
  EXPECT_EQ(pages[1]["failures"][0]["resource_id"], "r4");
  EXPECT_EQ(pages[1]["failures"][0]["error"], "final file is missing");
  // The failure is also written to the database, not just reported in the page.
  EXPECT_EQ(row("r4").status, "failed");

  // The last page closes the session, so even a return to offset 0 with the same id finds nothing.
  EXPECT_EQ(library_audit(json{{"audit_id", id}, {"offset", 0}}),
            error_reply(404, "library audit session not found"));
}

TEST_F(LibraryAuditTest, RequestErrorsAndBounds) {
  add_seven();
  const std::string id = open_session();
  struct Case {
    std::string body;
    std::uint16_t status;
    std::string error;
  };
  // Errors are compared by their start, because the JSON error goes on with details from the
  // parser. Offset 8 is the first one out of range, as the total of 7 is itself accepted.
  const Case cases[] = {
      {"{", 400, "invalid JSON: "},
      {R"({"offset": 3})", 400, "library audit must start at offset zero"},
      {R"({"audit_id": "a/b"})", 400, "audit_id is invalid"},
      {R"({"audit_id": ")" + id + R"(", "offset": 8})", 400, "library audit offset is out of range"},
      {R"({"audit_id": "audit-unknown"})", 404, "library audit session not found"},
      {R"({"cancel": true})", 400, "library audit id is required"},
      {R"({"cancel": true, "audit_id": 7})", 400, "library audit id is required"},
      {R"({"cancel": true, "audit_id": "a/b"})", 400, "audit_id is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto [status, body] = post("/api/v1/library/audit", c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_THAT(body.value("error", ""), StartsWith(c.error));
  }
  // A limit of 0 is raised to 1 and one of 1000 lowered to 200; neither is refused.
  EXPECT_EQ(library_audit(json{{"limit", 0}}).second["checked"], 1);
  EXPECT_EQ(library_audit(json{{"limit", 1000}}).second["limit"], 200);
  // Cancelling an unknown session is answered normally, with cancelled set to false.
  EXPECT_EQ(library_audit(json{{"cancel", true}, {"audit_id", "audit-unknown"}}).second,
            (json{{"audit_id", "audit-unknown"}, {"cancelled", false}}));
  // Spaces around the id are trimmed, and the reply carries the trimmed id.
  EXPECT_EQ(library_audit(json{{"cancel", true}, {"audit_id", " " + id + " "}}).second,
            (json{{"audit_id", id}, {"cancelled", true}}));
  // An offset equal to the total is an empty last page that ends the session.
  const std::string other = open_session();
  auto [status, end] = library_audit(json{{"audit_id", other}, {"offset", 7}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(end["checked"], 0);
  EXPECT_EQ(end["has_more"], false);
  EXPECT_EQ(library_audit(json{{"audit_id", other}}).first, 404);
}

TEST_F(LibraryAuditTest, OnlyTheDesktopSession) {
  add_seven();
  const std::string id = open_session();
  // One form each for opening, continuing and cancelling, since all three share the same route.
  const std::string forms[] = {"{}", R"({"audit_id": ")" + id + R"("})",
                               R"({"cancel": true, "audit_id": ")" + id + R"("})"};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(post("/api/v1/library/audit", form, kPhoneToken),
              error_reply(403, "only the local Desktop session can audit the backup library"));
    EXPECT_EQ(post("/api/v1/library/audit", form, std::nullopt).first, 401);
  }
  // A cancel without an id is answered with 400 for any caller, so the id is checked before the
  // session's rights.
  EXPECT_EQ(post("/api/v1/library/audit", R"({"cancel": true})", kPhoneToken).first, 400);
  EXPECT_EQ(post("/api/v1/library/audit", R"({"cancel": true})", std::nullopt).first, 400);
  // The refused cancel requests above must have left the Desktop session open.
  EXPECT_TRUE(state().library_audit_sessions.contains(id));
}

TEST_F(LibraryAuditTest, SessionExpiresAtEighteenHundredSeconds) {
  add_seven();
  const std::string id = open_session();
  // The request at 1799 seconds succeeds but does not extend the session: one second later, 1800
  // after opening, it is gone. The limit counts from the opening, not from the last use.
  steady_.advance(std::chrono::seconds(1799));
  EXPECT_EQ(library_audit(json{{"audit_id", id}, {"offset", 1}, {"limit", 1}}).first, 200);
  steady_.advance(std::chrono::seconds(1));
  EXPECT_EQ(library_audit(json{{"audit_id", id}, {"offset", 2}, {"limit", 1}}).first, 404);
  EXPECT_TRUE(state().library_audit_sessions.empty());
}

TEST_F(LibraryAuditTest, ChangedResourceBecomesAFailureItem) {
  add_seven();
  // The hook locks the shared state itself, so it relies on the audit not holding that lock while
  // it hashes. r1 gets another expected hash and r2 disappears, while r0 is left alone and passes.
  ScopedAuditHook hook([&](const state::NativeResource& audited) {
    auto guard = shared_->lock();
    if (audited.resource_id == "r1") (**guard).resources.at("r1").sha256 = std::string(64, 'c');
    if (audited.resource_id == "r2") (**guard).resources.erase("r2");
  });
  auto [status, page] = library_audit(json{{"limit", 3}});
  ASSERT_EQ(status, 200);
  EXPECT_EQ(page["failed"], 2);
  EXPECT_EQ(page["passed"], 1);
  ASSERT_EQ(page["failures"].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(page["failures"][i]["resource_id"], i == 0 ? "r1" : "r2");
    EXPECT_EQ(page["failures"][i]["error"], "resource changed during audit; run the audit again");
    // No hash is given, since the one computed belongs to a resource that has changed since.
    EXPECT_TRUE(page["failures"][i]["audited_sha256"].is_null());
  }
  // The new hash stays and the status is still verified: an outdated result is reported but not
  // applied to the resource.
  EXPECT_EQ(state().resources.at("r1").sha256, std::string(64, 'c'));
  EXPECT_EQ(state().resources.at("r1").status, "verified");
}

TEST_F(LibraryAuditTest, CancelWhileHashingAppliesNothing) {
  add_seven();
  // Same length as kContent, so the hash alone gives the change away.
  testing::write_file(*state().resources.at("r0").final_path, "abcdefghij");
  const std::string id = open_session();  // audits r0 (and fails it)
  // r1 would now fail its audit, so a status still verified at the end shows that the result was
  // dropped.
  testing::write_file(*state().resources.at("r1").final_path, "abcdefghij");
  // Sends the cancel through the router from inside the hashing step, when the page has begun but
  // its results are not yet applied.
  ScopedAuditHook hook([&](const state::NativeResource&) {
    (void)post("/api/v1/library/audit", json{{"cancel", true}, {"audit_id", id}}.dump());
  });
  EXPECT_EQ(library_audit(json{{"audit_id", id}, {"offset", 1}, {"limit", 3}}),
            error_reply(409, "library audit was cancelled"));
  EXPECT_EQ(state().resources.at("r1").status, "verified");
  EXPECT_EQ(row("r1").status, "verified");
}

// All changes of a page are written in one transaction: when one row cannot be
// written, none is, and memory is put back to match.
TEST_F(LibraryAuditTest, OnePageIsOneTransaction) {
  add_seven();
  // r0 and r1 come before r2 in the page and both have changes to write, so a write per row would
  // leave traces of them.
  for (const char* id : {"r0", "r1"}) std::filesystem::remove(*state().resources.at(id).final_path);
  // 2^63 is one more than the largest signed 64-bit integer, which is the most an SQLite INTEGER
  // can hold.
  state().resources.at("r2").size = std::uint64_t{1} << 63;  // its row cannot be written
  // The size was changed behind the index's back; rebuilding it first gives a consistent starting
  // point for the comparison at the end.
  state::rebuild_library_index(state().library_index, state().resources, state().uploads, state().cleanup_events);
  const auto resources_before = state().resources;
  const state::ReceiverLibraryIndex index_before = state().library_index;

  auto [status, body] = library_audit(json{{"limit", 3}});
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["error"], "receiver resource size exceeds SQLite INTEGER range");
  EXPECT_EQ(row("r0").status, "verified");
  EXPECT_EQ(row("r1").status, "verified");
  // Compares whole copies, so any field left changed by the failed page would show, not just the
  // status.
  EXPECT_EQ(state().resources, resources_before);
  EXPECT_EQ(state().library_index, index_before);
}

}  // namespace
}  // namespace corvanta::native_receiver::library
