#include "rep/receive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "doorkit/colours.h"
#include "platform/dos_file.h"
#include "platform/dos_text.h"
#include "platform/sysop_log.h"
#include "programs/archivers.h"
#include "rep/dupes.h"
#include "rep/import.h"
#include "rep/todoor.h"

namespace satchel::rep {
namespace {

void color(RepContext &ctx, int fg) { ctx.kit.door_set_color(fg, doorkit::kBlack); }

}  // namespace

// Only whole values are taken: a tail of fewer than 4 bytes is no pointer
// anyone meant.
std::optional<std::string> read_plain_entry(int dir_fd, const std::string &entry, std::size_t limit) {
  if (!platform::bare_entry_name(entry)) {
    return std::nullopt;
  }
  const int fd = ::openat(dir_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

void apply_pointer_file(RepContext &ctx, int dir_fd, const std::string &entry) {
  const std::size_t wanted = static_cast<std::size_t>(std::max(ctx.store.conference_count(), 0)) * 4;
  const std::optional<std::string> read = read_plain_entry(dir_fd, entry, wanted);
  if (!read) {
    return;
  }
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(read->data());
  const std::size_t values = read->size() / 4;
  session::Session &session = ctx.session;
  session.caller_supplement = ctx.store.usersup_update(session.caller_recno, [&](store::UserSupplement &sup) {
    for (std::size_t c = 0; c < values && c < sup.conferences.size(); ++c) {
      const std::uint8_t *p = bytes + 4 * c;
      sup.conferences[c].last_read = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
  });
}

// ---- finding the packet's files ----

std::optional<platform::EntryName> find_plain_entry(const platform::HostDir &dir, std::string_view wanted) {
  if (!platform::bare_entry_name(wanted)) {
    return std::nullopt;
  }
  std::optional<platform::EntryName> found;
  for (platform::DosFindEntry &e : dir.find(wanted)) {
    if (e.link || !platform::dos_same_name(e.name.text(), wanted)) {
      continue;
    }
    if (e.name == wanted) {
      return std::move(e.name);
    }
    if (!found) {
      found = std::move(e.name);  // entries come in byte order
    }
  }
  return found;
}

// ---- the upload ----

namespace {

// A packet the door turns away, for the sysop's log: the caller sees only
// the door's own message.
void refused(RepContext &ctx, const std::string &why) {
  ctx.machine.sysop_log.warning(
      "reply packet refused: " + why + " (work directory " +
      platform::host_path(ctx.machine, ctx.session.work_dir.empty() ? "." : ctx.session.work_dir) + ")");
}

// The directories an upload writes: the work directory (the packet and what
// it unpacks to) and the start directory (the duplicate table). A directory
// no file can be made in (read-only, no permission, gone) fails now, with
// the reason in the sysop's log: the duplicate table's directory ends the
// door with the message its save would have ended it with; the work
// directory refuses the upload as a packet that did not arrive.
bool writable_for_upload(RepContext &ctx, bool receiving) {
  const std::string start_dir = ctx.session.work_dir.empty() ? ".." : ctx.session.work_dir + "\\..";
  if (const std::string reason = platform::dos_write_check(ctx.machine, start_dir); !reason.empty()) {
    dupes_write_error(ctx, reason);
  }
  if (!receiving) {
    return true;
  }
  if (const std::string reason = platform::dos_write_check(ctx.machine, "."); !reason.empty()) {
    ctx.machine.sysop_log.error("upload refused: " + reason);
    color(ctx, doorkit::kWhite);
    ctx.kit.door_printf("\nUnable to find %s.REP!!!\n\n", ctx.session.packet_id.c_str());
    return false;
  }
  return true;
}

// TODOOR.EXT as far as the door reads one; none when it is larger (no
// reader writes that much), with the reason in the sysop's log. Reading it
// switches the caller to extended packets.
std::optional<std::string> read_door_file(RepContext &ctx, int dir_fd, const std::string &entry) {
  std::optional<std::string> text = read_plain_entry(dir_fd, entry, kMaxDoorFileBytes + 1);
  if (!text) {
    return std::nullopt;
  }
  session::Session &session = ctx.session;
  const std::string who(store::get_text(session.caller_record.name));
  if (text->size() > kMaxDoorFileBytes) {
    ctx.machine.sysop_log.warning("TODOOR.EXT from " + who + " not read: larger than " +
                                  std::to_string(kMaxDoorFileBytes) + " bytes");
    return std::nullopt;
  }
  if (session.packet_kind != store::PacketKind::qwke) {
    ctx.store.door_users().set_packet_kind(session.caller_recno, store::PacketKind::qwke);
    session.packet_kind = store::PacketKind::qwke;
    ctx.machine.sysop_log.info(who + " gets extended (QWKE) packets from now on: his reader sent TODOOR.EXT");
  }
  return text;
}

// The names of the packet and of the members the door takes from it.
struct PacketNames {
  explicit PacketNames(const std::string &id) : rep(id + ".REP"), msg(id + ".MSG"), ptr(id + ".PTR") {}
  std::string rep;
  std::string msg;
  std::string ptr;
  std::string door = "TODOOR.EXT";
};

// A pointer file left by a download is not the caller's, nor is a file
// under the reply file's name that was there before the REP is unpacked (a
// download, or an upload the door was stopped in, leaves its packet's files
// behind): the reply file and the pointer file are taken only from the REP
// itself.
void clear_stale_members(RepContext &ctx, const PacketNames &names) {
  const auto dir = platform::HostDir::open(ctx.machine, ".");
  if (!dir) {
    return;
  }
  for (const std::string *name : {&names.ptr, &names.msg, &names.door}) {
    while (auto stale = find_plain_entry(*dir, *name)) {
      if (dir->remove(*stale) != 0) {
        break;
      }
    }
  }
}

// The caller sends the REP (a local caller's is copied from the local
// directory), and it is found under the name the archiver is given,
// whatever case the caller's program sent it in. False, with the caller
// and the sysop's log told, when it did not arrive.
bool receive_packet(RepContext &ctx, const PacketNames &names, bool receiving) {
  doorkit::DoorKit &kit = ctx.kit;
  if (receiving) {
    ctx.clear_work_dir();
    if (kit.info().baud != 0) {
      kit.door_printf("\nPlease upload your %s.REP file now.\n", ctx.session.packet_id.c_str());
      ctx.protocols.protocol_transfer(0, names.rep.c_str());
      kit.door_clear_screen();
    } else {
      ctx.files.copy_file(ctx.session.local_dir + "\\" + names.rep, names.rep);
    }
  }
  const auto dir = platform::HostDir::open(ctx.machine, ".");
  std::optional<platform::EntryName> rep_entry;
  if (dir) {
    rep_entry = find_plain_entry(*dir, names.rep);
  }
  if (rep_entry && !(*rep_entry == names.rep) && dir->rename(*rep_entry, names.rep) != 0) {
    rep_entry.reset();
  }
  std::unique_ptr<platform::DosFile> probe;
  if (rep_entry) {
    probe = ctx.files.shared_fopen(names.rep, "r+b", platform::kDenyNone);
  }
  if (!probe) {
    refused(ctx, names.rep + " did not arrive in the work directory");
    color(ctx, doorkit::kWhite);
    kit.door_printf("\nUnable to find %s!!!\n\n", names.rep.c_str());
    return false;
  }
  probe->close();
  return true;
}

// Unpacks the REP with the caller's archiver and applies the pointer file
// it held. False, with the caller and the sysop's log told, when the
// archiver failed.
bool unpack_packet(RepContext &ctx, const PacketNames &names) {
  doorkit::DoorKit &kit = ctx.kit;
  const std::string &id = ctx.session.packet_id;
  color(ctx, doorkit::kLightGreen);
  kit.door_printf("\nUncompressing %s.REP", id.c_str());
  color(ctx, doorkit::kYellow);
  kit.door_puts("....");
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("Please Wait");
  color(ctx, doorkit::kYellow);
  kit.door_puts("....");

  ctx.session.caller_record = ctx.store.user_read(ctx.session.caller_recno);
  if (programs::archive_expand(kit, ctx.spawn, id.c_str(), ctx.session.caller_record.archiver) != 1) {
    refused(ctx, names.rep + " could not be unpacked");
    color(ctx, doorkit::kLightRed);
    kit.door_puts("\nError Uncompressing File\n");
    return false;
  }
  color(ctx, doorkit::kWhite);
  kit.door_puts("\nUpload Successful!\n\n");

  const auto dir = platform::HostDir::open(ctx.machine, ".");
  if (!dir) {
    return true;
  }
  if (auto ptr_entry = find_plain_entry(*dir, names.ptr)) {
    color(ctx, doorkit::kWhite);
    kit.door_printf("\n%s found...Resetting message pointers!!!\n\n", names.ptr.c_str());
    apply_pointer_file(ctx, dir->fd(), ptr_entry->text());
  }
  return true;
}

// A reply file the door will not read: the caller is told the packet is
// not one, the sysop's log why.
bool improper(RepContext &ctx, const std::string &why) {
  refused(ctx, why);
  ctx.kit.door_puts("\nImproper REP file format!!!\n\n");
  return false;
}

// Opens the reply file the REP held and checks that its first block, which
// names the BBS the replies were written for, names this one. False, with
// the caller and the sysop's log told, otherwise.
bool open_reply_file(RepContext &ctx, const PacketNames &names, ReplyFile &reply) {
  const std::string &id = ctx.session.packet_id;
  const auto dir = platform::HostDir::open(ctx.machine, ".");
  const std::optional<platform::EntryName> msg_entry = dir ? find_plain_entry(*dir, names.msg) : std::nullopt;
  if (!msg_entry || !reply.open_entry(dir->fd(), msg_entry->text())) {
    return improper(ctx, names.rep + " holds no " + names.msg);
  }
  std::uint8_t block[kBlockSize] = {};
  if (!reply.read_block(1, block)) {
    reply.close();
    return improper(ctx, names.msg + " is shorter than one block");
  }
  std::string stamp;
  for (std::size_t i = 0; i < 8 && block[i] != 0; ++i) {
    stamp += platform::dos_toupper(static_cast<char>(block[i]));
  }
  if (stamp.compare(0, id.size(), id) != 0 || stamp.size() < id.size()) {
    reply.close();
    return improper(ctx, names.msg + " is for another BBS (its first block begins " +
                             platform::SysopLog::one_line(stamp) + ")");
  }
  return true;
}

// Imports the replies and saves the duplicate table. An extended reader's
// offline configuration, when the REP held one, switches its caller to
// extended packets and is applied after the replies.
void import_replies(RepContext &ctx, const PacketNames &names, ReplyFile &reply) {
  doorkit::DoorKit &kit = ctx.kit;
  std::optional<std::string> door_file;
  {
    const auto dir = platform::HostDir::open(ctx.machine, ".");
    if (auto door_entry = dir ? find_plain_entry(*dir, names.door) : std::nullopt) {
      door_file = read_door_file(ctx, dir->fd(), door_entry->text());
    }
  }

  ctx.session.caller_record = ctx.store.user_read(ctx.session.caller_recno);
  if (ctx.session.caller_record.goodbye_after_upload != 0) {
    kit.door_hangup();
  }

  if (auto posted = ctx.files.shared_fopen(ctx.session.node_dir + "\\POSTED", "wb", platform::kDenyNone)) {
    posted->close();
  }

  dupes_load(ctx);
  dupes_prepare(ctx);
  {
    // From here to the save, a stop of the door keeps what was posted in
    // the duplicate table.
    DupesKeeper keeper(ctx);

    color(ctx, doorkit::kLightGreen);
    kit.door_puts("Processing REP packet");
    color(ctx, doorkit::kYellow);
    kit.door_puts("...");
    color(ctx, doorkit::kLightGreen);
    kit.door_puts("Please wait");
    color(ctx, doorkit::kYellow);
    kit.door_puts("...\n\n");

    const std::int32_t posted_before = ctx.session.replies_posted;
    rep_import(ctx, reply);
    ctx.machine.sysop_log.info("posted " + std::to_string(ctx.session.replies_posted - posted_before) +
                               " replies from " + names.rep);

    ctx.store.mconf_close();
    reply.close();
    if (door_file) {
      rep_door_commands(ctx, *door_file);
    }
  }
  dupes_save(ctx);
}

}  // namespace

int rep_receive(RepContext &ctx, int pre_received) {
  const PacketNames names(ctx.session.packet_id);
  const bool receiving = pre_received == 0;
  platform::dos_chdir(ctx.machine, ctx.session.work_dir);
  clear_stale_members(ctx, names);
  // What the upload will write must be writable before the caller sends a
  // byte: a packet that can only fail at the end is refused at once.
  if (!writable_for_upload(ctx, receiving) || !receive_packet(ctx, names, receiving) ||
      !unpack_packet(ctx, names)) {
    return 0;
  }
  ReplyFile reply;
  if (!open_reply_file(ctx, names, reply)) {
    return 0;
  }
  import_replies(ctx, names, reply);
  return 1;
}

}  // namespace satchel::rep
