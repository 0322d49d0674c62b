#include "commands/backup_directory_access.h"

#include <tuple>

#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::state {

template <>
struct RecordTraits<commands::BackupDirectoryAccess> {
  using R = commands::BackupDirectoryAccess;
  static constexpr std::string_view type_text = "struct BackupDirectoryAccess";
  static constexpr std::string_view length_text = "struct BackupDirectoryAccess with 2 elements";
  static constexpr auto fields = std::make_tuple(Field<R, bool>{"supported", &R::supported},
                                                 Field<R, std::optional<std::string>>{
                                                     "root_name", &R::root_name, WhenAbsent::kDefault});
};

}  // namespace corvanta::native_receiver::state

namespace corvanta::commands {

std::string serialize_backup_directory_access(const BackupDirectoryAccess& access) {
  std::string out;
  // Neither member can fail to be written.
  (void)native_receiver::state::write_record_json(out, access);
  return out;
}

}  // namespace corvanta::commands
