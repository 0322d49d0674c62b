/*
 * Writes the directory-access reply as JSON and carries out the command that revokes a phone's
 * access. The RecordTraits specialization lists the members for the generic record writer,
 * serialize_backup_directory_access calls that writer, and the command body uses the result as its
 * reply.
 */
#include "commands/backup_directory_access.h"

#include <tuple>

#include "desktop/backup_space_receiver_sessions.h"
#include "desktop/directory_access.h"
#include "native_receiver/state/record_codec.h"

namespace corvanta::native_receiver::state {

// Must stay ahead of the write_record_json call below, since a specialization has to be declared
// before the first use that would instantiate it.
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

// The indexes follow the declared argument order: space, device, sessions. Success replies with a
// default record, so `supported` is false and `root_name` null; a failure passes the error on as
// the command's reply.
CommandResult revoke_backup_directory_access_body(const CommandArgs& args, const CommandContext&) {
  auto revoked = desktop::revoke_backup_directory_access(args.text(0), args.text(1),
                                                         args.state<desktop::BackupSpaceReceiverSessions>(2));
  if (!revoked) return std::unexpected(std::move(revoked.error()));
  return serialize_backup_directory_access(BackupDirectoryAccess{});
}

}  // namespace corvanta::commands
