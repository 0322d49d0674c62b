// The backup folder vanishes between a writer's check and its folder creation (a
// drive unplugged while the receiver serves): every writer that makes folders below
// the root must then fail or skip, and the root must stay gone.
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "native_receiver/runtime/receiver_lock_file.h"
#include "native_receiver/runtime/receiver_state_load.h"
#include "native_receiver/state/crash_safe_write.h"
#include "native_receiver/state/device_index.h"
#include "native_receiver/state/index_store.h"
#include "native_receiver/state/legacy_migration.h"
#include "native_receiver/state/receiver_log.h"
#include "native_receiver/uploads/chunk_write.h"
#include "native_receiver/uploads/create_upload.h"
#include "native_receiver/uploads/finish_resource.h"
#include "receiver_fixture.h"
#include "support/vanishing_root_env.h"
#include "upload_fixture.h"

namespace corvanta::native_receiver::uploads {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::kPhoneToken;
using testing::kUploadId;

constexpr std::string_view kPhoto = "photo bytes";

class VanishingRootTest : public testing::UploadFixture {
 protected:
  // A resource whose bytes all arrived, ready to be finished.
  void upload_whole(const std::string& id) {
    add_resource(id, kPhoto);
    with_state([&](state::NativeReceiverState& state) {
      state.resources[id].captured_year = "2024";
      state.resources[id].captured_month = "03";
    });
    ASSERT_EQ(write_chunk(shared_, kPhoneToken, kUploadId, id, 0, bytes_of(kPhoto)).status, 200);
  }

  bool under_state(const std::function<bool(state::NativeReceiverState&)>& work) {
    bool ok = false;
    with_state([&](state::NativeReceiverState& state) { ok = work(state); });
    return ok;
  }
};

TEST_F(VanishingRootTest, EveryFolderCreationFailsOrSkipsAndTheRootStaysGone) {
  const struct {
    std::string name;
    std::function<void(VanishingRootTest&)> arrange;
    std::function<bool(VanishingRootTest&)> act;  // true when the operation reported success
  } cases[] = {
      {"log append", {}, [](VanishingRootTest& t) {
         state::append_receiver_log(t.root(), "create_upload started");
         return false;
       }},
      {"upload staging folder", {}, [](VanishingRootTest& t) {
         return t.under_state([](state::NativeReceiverState& state) {
           return create_upload(state, "phone-a",
                                manifest_of(nlohmann::json::array(
                                    {manifest_resource("r9", 10, std::string(64, 'c'))})))
               .has_value();
         });
       }},
      {"chunk staging folder", [](VanishingRootTest& t) { t.add_resource("res-1", kPhoto); },
       [](VanishingRootTest& t) {
         return write_chunk(t.shared_, kPhoneToken, kUploadId, "res-1", 0, bytes_of(kPhoto)).status == 200;
       }},
      {"filing folder", [](VanishingRootTest& t) { t.upload_whole("res-1"); },
       [](VanishingRootTest& t) {
         return finish_resource(t.shared_, kPhoneToken, kUploadId, "res-1").status == 200;
       }},
      {"device files", {}, [](VanishingRootTest& t) {
         return t.under_state([](state::NativeReceiverState& state) {
           return state::write_device_index(state).has_value();
         });
       }},
      {"index store", {}, [](VanishingRootTest& t) {
         return state::write_receiver_index(state::index_database_path(t.root()), "{}").has_value();
       }},
      {"atomic write restore", {}, [](VanishingRootTest& t) {
         return state::restore_metadata_file(t.root(), state::metadata_dir(t.root()) / "devices.json",
                                             std::string("{}"))
             .has_value();
       }},
      {"state load", {}, [](VanishingRootTest& t) {
         return runtime::load_native_receiver_state("https://127.0.0.1:1", t.root(),
                                                    state::staging_dir(t.root()), "Desk", "Space",
                                                    std::nullopt, "")
             .has_value();
       }},
      {"legacy migration",
       [](VanishingRootTest& t) { corvanta::testing::write_file(t.root() / ".corvanta_logs" / "old.log", "x"); },
       [](VanishingRootTest& t) {
         state::migrate_legacy_metadata_folder(t.root(), ".corvanta_logs", ".corvanta", "logs");
         return false;
       }},
      {"receiver lock", {}, [](VanishingRootTest& t) {
         return runtime::lock_backup_folder(t.root()).has_value();
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(state::staging_dir(root()));
    if (c.arrange) c.arrange(*this);
    const fs::path graveyard = dir_.path() / ("gone-" + std::to_string(++n));
    corvanta::testing::VanishingRootEnv vanishing(root(), graveyard);
    {
      platform::ScopedEnv scope(vanishing);
      EXPECT_FALSE(c.act(*this));
    }
    EXPECT_TRUE(vanishing.vanished()) << "no folder creation went through the seam";
    EXPECT_FALSE(fs::exists(root()));
  }
}

}  // namespace
}  // namespace corvanta::native_receiver::uploads
