/*
 * Keeps one caller's packet kind in a record file opened on first need: a lookup leaves a missing
 * file missing and answers plain QWK, while a change opens it, creating it if necessary.
 */
#include "store/door_users.h"

#include "platform/dos_file.h"

namespace satchel::store {

DoorUsers::DoorUsers(FileAccess &files, std::string main_dir)
    : files_(files),
      path_(std::move(main_dir) + "\\SATCHEL.USR"),
      file_(files, "SATCHEL.USR", [this](int) { return path_; }) {}

PacketKind DoorUsers::packet_kind(std::int32_t user) {
  if (user < 1) return PacketKind::qwk;
  if (!file_.is_open()) {
    if (!platform::dos_exists(files_.machine(), path_)) return PacketKind::qwk;
    file_.open();
  }
  DoorUserRecord record{};
  // Past the end read_run returns 0, where read would retry and then stop the program.
  if (file_.read_run(user, 1, &record) != 1) return PacketKind::qwk;
  return record.packet_kind == static_cast<std::int16_t>(PacketKind::qwke) ? PacketKind::qwke
                                                                           : PacketKind::qwk;
}

void DoorUsers::set_packet_kind(std::int32_t user, PacketKind kind) {
  if (user < 1) return;
  if (!file_.is_open()) file_.open();
  DoorUserRecord record{};
  const auto value = static_cast<std::int16_t>(kind);
  if (file_.count() >= user) {
    // The lambda runs on the record just read under the lock, so its reserved bytes survive.
    file_.update(user, &record, [&] { record.packet_kind = value; });
  } else {
    // Past the end: the records between stay zero, which is every default.
    record.packet_kind = value;
    file_.write(user, record);
  }
}

}  // namespace satchel::store
