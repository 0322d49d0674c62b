// The library fixture with real media files behind its resources, a monotonic
// clock the test moves, a second phone, POSTs through the real router, and a
// look at the stored rows.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native_receiver/library/resource_audit.h"
#include "native_receiver/state/file_hash.h"
#include "native_receiver/state/index_schema.h"
#include "native_receiver/state/sqlite_connection.h"
#include "library_fixture.h"
#include "support/temp_dir.h"

namespace corvanta::native_receiver::library {

inline constexpr std::string_view kOtherPhoneToken = "cvt_other-phone-token-0123456789abcdefghijklm";

// Monotonic time the test moves; a random source that can be made to fail.
class SteadyClockEnv : public platform::EnvWrapper {
 public:
  explicit SteadyClockEnv(platform::Env& target) : EnvWrapper(target) {}
  // Time stands still between calls to advance(), so an expiry test can stop exactly one second
  // short of a limit.
  std::chrono::steady_clock::time_point steady_now() override { return now_; }
  std::expected<void, platform::IoError> secure_random(std::span<std::uint8_t> out) override {
    // Fails before the wrapped source is asked, leaving `out` unwritten; the caller sees an
    // ordinary I/O error made from EIO.
    if (fail_random) return std::unexpected(platform::io_error_from_errno(EIO));
    return EnvWrapper::secure_random(out);
  }
  void advance(std::chrono::seconds by) { now_ += by; }
  bool fail_random = false;

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

// Clears the audit hash hook when the test ends.
struct ScopedAuditHook {
  explicit ScopedAuditHook(AuditHashHook hook) { set_audit_hash_hook(std::move(hook)); }
  ~ScopedAuditHook() { set_audit_hash_hook(nullptr); }
  // A copy would clear the hook in its own destructor while the first object still counts on it.
  ScopedAuditHook(const ScopedAuditHook&) = delete;
  ScopedAuditHook& operator=(const ScopedAuditHook&) = delete;
};

// The defaults are what row() returns when the resource has no row.
struct StoredRow {
  std::string status;
  std::string updated_at;
  std::int64_t removed = 0;
};

// {"error": text}, and a reply of that status with it.
inline nlohmann::json error_body(std::string_view text) { return nlohmann::json{{"error", text}}; }
// Same shape as the return value of post(), so one EXPECT_EQ covers both status and body.
inline std::pair<std::uint16_t, nlohmann::json> error_reply(std::uint16_t status, std::string_view text) {
  return {status, error_body(text)};
}

class AuditFixture : public LibraryFixture {
 protected:
  // steady_ wraps the base fixture's env_, so whatever it does not override, the wall clock
  // included, still comes from there.
  AuditFixture() : steady_(env_), steady_scope_(steady_) {
    // Tokens are looked up by hash; this entry makes a request bearing kOtherPhoneToken count as
    // phone-2.
    state().token_hashes[state::hash_device_token(kOtherPhoneToken)] = "phone-2";
    add_upload("upload-1", "phone-1");
    add_upload("upload-2", "phone-2");
  }

  // A verified resource of `upload_id` whose final file holds `content`.
  state::NativeResource& add_media(const std::string& id, std::string_view content,
                                   const std::string& upload_id = "upload-1") {
    // Size, file and hash all come from `content`, so an audit passes until a test changes one of
    // them. add_resource must have set final_path, as it is dereferenced here.
    state::NativeResource& r = add_resource(id, upload_id, content.size());
    std::filesystem::create_directories(std::filesystem::path(*r.final_path).parent_path());
    testing::write_file(*r.final_path, content);
    r.sha256 = state::sha256_hex(content);
    return r;
  }

  // Passing std::nullopt as the token leaves the authorization header out altogether, which is how
  // tests reach the 401 replies.
  std::pair<std::uint16_t, nlohmann::json> post(std::string target, std::string body,
                                                std::optional<std::string_view> token = kDesktopToken) {
    api::ReceiverRequest request{"POST", std::move(target), {}, std::vector<std::uint8_t>(body.begin(), body.end())};
    if (token) request.headers["authorization"] = "Bearer " + std::string(*token);
    api::ReceiverResponse response = runtime::route_request(std::move(request), shared_, "127.0.0.1:5000");
    // Parsing runs with exceptions off: a body that is not JSON gives a discarded value, and the
    // test fails on its comparison instead of on a throw.
    return {response.status, nlohmann::json::parse(response.body, nullptr, false)};
  }

  std::pair<std::uint16_t, nlohmann::json> audit(const std::string& upload_id, const std::string& resource_id,
                                                 std::optional<std::string_view> token = kDesktopToken) {
    return post("/api/v1/uploads/" + upload_id + "/resources/" + resource_id + "/audit", "", token);
  }

  std::pair<std::uint16_t, nlohmann::json> library_audit(const nlohmann::json& body,
                                                         std::optional<std::string_view> token = kDesktopToken) {
    return post("/api/v1/library/audit", body.dump(), token);
  }

  // Opens its own connection to the database file, so it shows what was committed and not what the
  // state holds in memory. A missing row fails the test and yields an empty StoredRow.
  StoredRow row(const std::string& resource_id) {
    auto connection = state::open_receiver_index(state().database_path);
    EXPECT_TRUE(connection.has_value());
    auto select = connection->prepare("SELECT status, updated_at, removed FROM resource_state WHERE resource_id = ?1");
    EXPECT_TRUE(select.has_value());
    EXPECT_TRUE(select->bind_text(1, resource_id).has_value());
    auto stepped = select->step();
    if (!stepped || !*stepped) {
      ADD_FAILURE() << "no row for " << resource_id;
      return {};
    }
    return {select->column_text(0).value_or(""), select->column_text(1).value_or(""), select->column_int64(2)};
  }

  // Must stay declared before steady_scope_: members are built in this order and destroyed in
  // reverse, so the scope ends before the environment it refers to.
  SteadyClockEnv steady_;
  platform::ScopedEnv steady_scope_;
};

}  // namespace corvanta::native_receiver::library
