// The caller's settings: the optional parts of his packets, leaving the BBS
// after an upload, and the archiver, which live in his USERS.DAT record
// (each change made with user_update: on the record as it is in the file,
// under its lock from the read to the write); and the kind of packet he
// gets, which lives in the door's own user file.
#include "app/application.h"
#include "doorkit/colours.h"
#include "store/records.h"

namespace satchel::app {

namespace {

const char *yes_no(std::int16_t value) { return value != 0 ? "Yes" : "No"; }

const char *kind_name(store::PacketKind kind) { return kind == store::PacketKind::qwke ? "QWKE" : "QWK"; }

}  // namespace

// The setting turns over from what the record holds when it is changed;
// the session's caller_record then holds the record as written, for the
// menu.
void Application::toggle(store::I16 store::UserRecord::*field) {
  session_.caller_record = store_->user_update(session_.caller_recno, [field](store::UserRecord &user) {
    user.*field = static_cast<std::int16_t>((user.*field) == 0 ? 1 : 0);
  });
}

// Plain QWK turns to the extended kind and back, from what his record in
// the door's user file holds when he changes it.
void Application::turn_packet_kind() {
  store::DoorUsers &users = store_->door_users();
  const store::PacketKind now = users.packet_kind(session_.caller_recno);
  const store::PacketKind next =
      now == store::PacketKind::qwke ? store::PacketKind::qwk : store::PacketKind::qwke;
  users.set_packet_kind(session_.caller_recno, next);
  session_.packet_kind = next;
}

void Application::settings_menu() {
  new_line();
  for (;;) {
    set_color(doorkit::kWhite);
    new_line();
    kit_.door_puts("User Configuration Menu:\n\n");
    const store::UserRecord &user = session_.caller_record;
    menu_item('W', "Welcome Screen", yes_no(user.show_welcome));
    menu_item('G', "Goodbye Screen", yes_no(user.show_goodbye));
    menu_item('B', "New Bulletins", yes_no(user.get_bulletins));
    menu_item('F', "New Files", yes_no(user.get_new_files));
    menu_item('N', "Newsletter", yes_no(user.get_newsletter));
    menu_item('U', "Goodbye After Upload", yes_no(user.goodbye_after_upload));
    const int archiver = user.archiver;
    menu_item('A', "Archiver",
              archiver >= 0 && archiver < kArchiverCount ? archiver_names[archiver] : kUnknownArchiver);
    menu_item('K', "Packet Kind", kind_name(session_.packet_kind));
    menu_item('Q', "Quit To Main Menu");
    new_line();
    menu_command();

    switch (command_line[0]) {
      case 'W': toggle(&store::UserRecord::show_welcome); break;
      case 'G': toggle(&store::UserRecord::show_goodbye); break;
      case 'B': toggle(&store::UserRecord::get_bulletins); break;
      case 'F': toggle(&store::UserRecord::get_new_files); break;
      case 'N': toggle(&store::UserRecord::get_newsletter); break;
      case 'U': toggle(&store::UserRecord::goodbye_after_upload); break;
      case 'A': archiver_menu(); break;
      case 'K': turn_packet_kind(); break;
      case 'Q': return;
      default: break;
    }
  }
}

void Application::archiver_menu() {
  new_line();
  for (;;) {
    set_color(doorkit::kWhite);
    new_line();
    kit_.door_puts("Archiver Configuration Menu:\n\n");
    menu_item('Z', "ZIP");
    menu_item('L', "LHA");
    menu_item('J', "ARJ");
    menu_item('A', "ARC");
    menu_item('P', "PAK");
    menu_item('Q', "Quit To Configuration Menu");
    new_line();
    menu_command();

    int choice = -1;
    switch (command_line[0]) {
      case 'Z': choice = 0; break;
      case 'L': choice = 1; break;
      case 'J': choice = 2; break;
      case 'A': choice = 3; break;
      case 'P': choice = 4; break;
      case 'Q': return;
      default: break;
    }
    if (choice >= 0) {
      session_.caller_record = store_->user_update(session_.caller_recno, [choice](store::UserRecord &user) {
        user.archiver = static_cast<std::int16_t>(choice);
      });
      return;
    }
  }
}

}  // namespace satchel::app
