// The tail of the download command. Nothing of the caller's pointers is
// committed before the packet has been sent (or copied for a local caller):
// declining, a failed compression, too little time and a failed transfer all
// leave them as they were.
#include "qwk/delivery.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "doorkit/colours.h"
#include "platform/dos_file.h"
#include "programs/archivers.h"
#include "qwk/bulletins.h"
#include "qwk/control.h"
#include "qwk/new_files.h"

namespace satchel::qwk {

namespace {

constexpr double kReferenceRate = 2400.0;
constexpr double kBytesPerMinute = 13500.0;
// Estimates below this are shown as 0.0; "%3.1f" alone would round 0.06 up to 0.1.
constexpr double kSmallestShown = 0.1;
constexpr std::uint32_t kPauseMs = 3000;

void color(QwkContext &ctx, int fg) { ctx.kit.door_set_color(fg, doorkit::kBlack); }

// A screen of the BBS into the packet: the plain one, then the ANSI one over
// it for a caller with ANSI.
void screen_file(QwkContext &ctx, const char *base, const char *packet_name) {
  const std::string display = ctx.session.main_dir + "\\DISPLAY\\" + base;
  qwk_copy_display_file(ctx, display + ".BBS", packet_name);
  if (ctx.kit.info().ansi != 0) {
    qwk_copy_display_file(ctx, display + ".ANS", packet_name);
  }
}

}  // namespace

double qwk_download_estimate(std::int64_t size, std::int32_t baud) {
  // A rate of 0 would make the divisor zero and the estimate infinite, which no remaining time
  // could cover.
  if (baud == 0) {
    return 0.0;
  }
  // The bytes per minute grow in proportion to the rate. 27000 bytes at 2400 take 27000 / (1 *
  // 13500) = 2 minutes, and at 14400 they take 27000 / (6 * 13500), about 0.33.
  return static_cast<double>(size) / ((static_cast<double>(baud) / kReferenceRate) * kBytesPerMinute);
}

void qwk_write_pointer_file(QwkContext &ctx) {
  const std::string name = ctx.session.packet_id + ".PTR";
  platform::DosError error = platform::DosError::none;
  auto file = platform::DosFile::open(ctx.machine, name, "wb", platform::kDenyNone, &error);
  if (!file) {
    return;
  }
  session::Session &session = ctx.session;
  // Read anew because the session's copy may hold another user's record after a reply import.
  session.caller_supplement = ctx.store.usersup_read(session.caller_recno);
  const auto count = static_cast<std::size_t>(ctx.store.conference_count());
  std::vector<store::I32> values(count);
  for (std::size_t c = 0; c < count; ++c) {
    // -1 marks a conference without a pending pointer. With pending values -1 and 70000 and
    // current pointers 100 and 101, the file gets 100 and 70000.
    values[c] = ctx.session.pending_last_read[c] != -1
                    ? ctx.session.pending_last_read[c]
                    : static_cast<std::int32_t>(session.caller_supplement.conferences[c].last_read);
  }
  // A BBS without conferences gets an empty pointer file.
  if (count != 0) {
    file->write(values.data(), sizeof(store::I32), count);
  }
  file->close();
}

bool qwk_confirm_download(QwkContext &ctx, std::int32_t messages, std::int32_t personal) {
  auto &kit = ctx.kit;
  kit.door_puts("\n");
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("Total Messages: ");
  color(ctx, doorkit::kYellow);
  kit.door_printf("%d\n", static_cast<int>(messages));
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("Your Messages : ");
  color(ctx, doorkit::kYellow);
  kit.door_printf("%d\n\n", static_cast<int>(personal));
  color(ctx, doorkit::kWhite);
  kit.door_puts("Download This Packet (Y/n)? ");
  // Enter, Y and N end the loop; other keys are dropped without an echo.
  for (;;) {
    int key = kit.door_getkey();
    if (key >= 'a' && key <= 'z') {
      // Lower case moves down by 32, so 'y' (121) becomes 'Y' (89) and one comparison serves both.
      key -= 'a' - 'A';
    }
    if (key == 13 || key == 'Y') {
      // Enter takes the default, and the echo shows the caller which answer that was.
      kit.door_puts("Y\n");
      return true;
    }
    if (key == 'N') {
      kit.door_puts("N\n");
      return false;
    }
  }
}

// The two totals are only shown to the caller; what gets committed comes from
// session.pending_last_read, which must still hold the scan's values. The files for the packet are
// written before the question, so that they lie in the work directory when the archiver runs.
void qwk_deliver_packet(QwkContext &ctx, std::int32_t messages, std::int32_t personal) {
  auto &kit = ctx.kit;
  auto &st = ctx.store;

  qwk_write_control(ctx);
  qwk_write_door_id(ctx);

  // The caller's settings as his record holds them now.
  ctx.session.caller_record = st.user_read(ctx.session.caller_recno);
  // A copy, so the choices below and the archiver stay the same even if the session's record
  // changes on the way.
  const store::UserRecord settings = ctx.session.caller_record;
  // Stays empty for a caller who takes no bulletins, and TOREADER.EXT then has no BULL lines.
  std::vector<PacketBulletin> bulletins;
  if (settings.get_bulletins != 0) {
    bulletins = qwk_new_bulletins(ctx);
  }
  if (settings.get_new_files != 0) {
    // The listing needs the memory of the three large buffers for its own;
    // they are lent only where they can be taken anew.
    const bool lend = static_cast<bool>(ctx.reallocate_large_buffers);
    if (lend) {
      ctx.session.release_large_buffers();
    }
    qwk_new_files(ctx);
    if (lend) {
      ctx.reallocate_large_buffers();
    }
  }
  if (settings.get_newsletter != 0) {
    qwk_news(ctx);
  }
  if (settings.show_welcome != 0) {
    screen_file(ctx, "LOGON1", "WELCOME");
  }
  if (settings.show_goodbye != 0) {
    screen_file(ctx, "GOODBYE", "GOODBYE");
  }
  // Comes after the bulletins because it lists their descriptions.
  if (ctx.session.packet_kind == store::PacketKind::qwke) {
    qwk_write_toreader(ctx, bulletins);
  }
  // Written before the answer is known, so after a No the work directory still holds the pointers
  // that would have been set.
  qwk_write_pointer_file(ctx);

  if (!qwk_confirm_download(ctx, messages, personal)) {
    return;
  }

  const std::string packet = ctx.session.packet_id + ".QWK";
  color(ctx, doorkit::kLightGreen);
  kit.door_printf("\nCompressing %s", packet.c_str());
  color(ctx, doorkit::kYellow);
  kit.door_puts("....");
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("Please Wait");
  color(ctx, doorkit::kYellow);
  kit.door_puts("....");
  if (programs::archive_compress(kit, ctx.spawn, ctx.session.packet_id.c_str(), settings.archiver) == 0) {
    color(ctx, doorkit::kLightRed);
    kit.door_puts("\nError Compressing File\n");
    return;
  }

  // Opening the packet gives its size and also proves that the archiver left one under the
  // expected name, which its result alone does not show.
  auto file = ctx.files.shared_fopen(packet, "r+b", store::kDenyNone);
  if (!file) {
    color(ctx, doorkit::kLightRed);
    kit.door_puts("\nError ZIPping File\n");
    return;
  }
  const std::int64_t size = file->length();
  file->close();
  // Released before the transfer or the copy takes the packet by name.
  file.reset();

  const bool remote = kit.info().baud != 0;
  const double estimate = remote ? qwk_download_estimate(size, kit.info().baud) : 0.0;
  // Both sides are in minutes, and an exact fit goes ahead. 27000 bytes at 300 baud need 27000 /
  // (0.125 * 13500) = 16 minutes, so 15 left is refused.
  if (static_cast<double>(kit.door_time_left()) < estimate) {
    color(ctx, doorkit::kLightRed);
    kit.door_puts("\nNot enough time to complete download!\n");
    return;
  }

  kit.door_puts("\n");
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("File Name: ");
  color(ctx, doorkit::kYellow);
  kit.door_printf("%s\n", packet.c_str());
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("File Size: ");
  color(ctx, doorkit::kYellow);
  kit.door_printf("%ld ", static_cast<long>(size));
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("bytes.\n");
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("Est. Time: ");
  color(ctx, doorkit::kYellow);
  if (estimate >= kSmallestShown) {
    kit.door_printf("%3.1f ", estimate);
  } else {
    kit.door_puts("0.0 ");
  }
  color(ctx, doorkit::kLightGreen);
  kit.door_puts("minutes.\n");

  if (remote) {
    // Any result but 1 counts as not sent and leaves before the commit.
    if (ctx.protocols.protocol_transfer(1, packet.c_str()) != 1) {
      kit.door_clear_screen();
      ctx.machine.clock->delay_ms(kPauseMs);
      color(ctx, doorkit::kWhite);
      kit.door_puts("\nDownload Aborted!\n");
      return;
    }
    ctx.machine.clock->delay_ms(kPauseMs);
    kit.door_clear_screen();
    color(ctx, doorkit::kWhite);
    kit.door_puts("\nDownload Successful!\n");
  } else {
    // A packet that never reached the local directory has not reached the
    // caller: nothing is committed, as after a failed transfer.
    std::string why;
    if (!ctx.files.copy_file(packet, ctx.session.local_dir + "\\" + packet, &why)) {
      // The sysop log gets the reason; the caller sees only the short message.
      ctx.machine.sysop_log.error("packet not copied to the local directory: " + why);
      color(ctx, doorkit::kLightRed);
      kit.door_puts("\nError Copying File\n");
      return;
    }
  }

  // The packet has reached the caller: now the pointers move.
  const auto count = static_cast<std::size_t>(st.conference_count());
  // The change is made on the record the store hands in, not on the copy read for the pointer
  // file, and touches last_read alone. The session then takes over the updated record.
  ctx.session.caller_supplement =
      st.usersup_update(ctx.session.caller_recno, [&](store::UserSupplement &sup) {
        // The record may have fewer entries than the BBS has conferences; the second bound keeps
        // the loop inside it.
        for (std::size_t c = 0; c < count && c < sup.conferences.size(); ++c) {
          if (ctx.session.pending_last_read[c] != -1) {
            sup.conferences[c].last_read = ctx.session.pending_last_read[c];
          }
        }
      });
  for (std::size_t c = 0; c < count; ++c) {
    // The reply range of each conference is cleared only here, so after a No or a failure it is
    // still there for the next packet.
    ctx.session.call_first_reply[c] = -1;
    ctx.session.call_last_reply[c] = -1;
  }
  ctx.session.packet_downloaded = 1;
  ++ctx.session.packets_sent;
  ctx.machine.sysop_log.info("downloaded " + packet + " (" + std::to_string(size) + " bytes)");

  const std::string rep = ctx.session.packet_id + ".REP";
  if (auto left = ctx.files.shared_fopen(rep, "r+b", store::kDenyNone)) {
    // Opened only to learn whether it exists, and closed again before the import works on it.
    left->close();
    left.reset();
    // Calling an empty std::function throws, so the import is skipped when the hook is not wired
    // in.
    if (ctx.rep_receive) {
      ctx.rep_receive(1);
    }
  }
}

}  // namespace satchel::qwk
