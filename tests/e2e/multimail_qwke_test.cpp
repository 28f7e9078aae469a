// MultiMail (the Debian package multimail) against the door's extended
// packets, each flow through the real satchel binary and a local caller:
//
// - The caller turns his packet kind to QWKE in the settings menu (K) and
//   downloads; MultiMail takes the packet as QWKE, lists the conferences
//   under their full names and shows a message whose subject (40
//   characters) and sender (30) are longer than a QWK header holds. His
//   new message with a 40-character subject to a 30-character name comes
//   back through U with both whole in the posted header, and the stored
//   text holds only what he typed (no kludge lines).
// - Offline configuration in QWKE: in MultiMail's area list he drops one
//   conference and adds one; MultiMail writes them into TODOOR.EXT, to
//   which a RESET line is added (MultiMail has no key for it). After U his
//   USERS.SUP shows each change and the door said what it did.
// - The same offline configuration from a plain QWK packet, where
//   MultiMail writes control messages to the door instead.
//
// MultiMail keys: in the area list L turns the view over (QWKE starts on
// "Subscribed Areas", then "Active Areas", then "All Areas"; plain QWK
// starts on "Active Areas"), S subscribes the highlighted conference, U
// unsubscribes it; / searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "store/data_store.h"
#include "store/file_access.h"
#include "store/records.h"
#include "tests/e2e/multimail_reader.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kMain = 0;    // Main Board
constexpr int kLounge = 1;  // Sysop Lounge: the caller is no member
constexpr int kChat = 2;    // HarborNet Chat: public, no network-mail addresses
constexpr int kMail = 3;    // HarborNet Mail

const std::string kLongName = "Bartholomew Fitzgerald Harbour";                // 30 characters
const std::string kLongSubject = "Tide tables for the whole of next winter";   // 40 characters
const std::string kReplySubject = "A subject of exactly forty characters ok";  // 40 characters

// A message posted through the BBS's own store, as the BBS itself adds one.
void post(const UploadBbs &bbs, int conference, const std::string &from, const std::string &to,
          const std::string &subject, const std::string &stored_text) {
  auto machine = platform::Machine::virtual_machine();
  store::FileAccess files(*machine);
  store::DataStore s(files, bbs.bbs.main_dir);
  s.store_load();
  s.mconf_open();
  store::MessageHeader h{};
  store::set_header_stamp(h, "12-16-26", "09:30");
  store::set_text(h.from, from);
  store::set_text(h.to, to);
  store::set_text(h.subject, subject);
  ASSERT_GT(s.add_message(conference + 1, h, stored_text.data(), stored_text.size(), 0), 0);
}

// A call in which the caller turns his packet kind over in the settings
// menu, from `from` to `to`, and leaves the door.
void turn_packet_kind(const UploadBbs &bbs, const std::string &from, const std::string &to) {
  LocalCall call(bbs);
  call.door->type("C\r");
  ASSERT_TRUE(call.door->wait_for([&] {
    return call.door->screen().shows("<K> Packet Kind          " + from);
  })) << call.door->screen().dump();
  call.door->type("K\r");
  ASSERT_TRUE(call.door->wait_for([&] {
    return call.door->screen().shows("<K> Packet Kind          " + to);
  })) << call.door->screen().dump();
  call.door->type("Q\r");
  call.quit();
}

// A call in which the caller downloads his packet into the local directory.
void download(const UploadBbs &bbs) {
  const std::string packet = bbs.bbs.main_dir + "/LOCAL/HARBOR.QWK";
  fs::remove(packet);
  LocalCall call(bbs);
  call.door->type("D\r");
  ASSERT_TRUE(call.door->wait_for([&] { return call.door->screen().shows("Download This Packet (Y/n)? "); }))
      << call.text();
  ASSERT_TRUE(call.command("Y", [&] { return fs::exists(packet); })) << call.text();
  call.quit();
}

// MultiMail opened on the caller's packet, past its welcome screen, at the
// area list.
void open_packet(Reader &mm, const UploadBbs &bbs) {
  mm.start(bbs.bbs.main_dir + "/LOCAL/HARBOR.QWK");
  ASSERT_TRUE(mm.shows("WELCOME")) << mm.screen();
  mm.keys("q");
  ASSERT_TRUE(mm.shows("View bulletins / new files?")) << mm.screen();
  mm.keys("n");
  ASSERT_TRUE(mm.shows("Areas")) << mm.screen();
}

// The REP MultiMail writes as it leaves the packet.
std::string close_packet(Reader &mm) {
  EXPECT_TRUE(mm.close_packet()) << mm.screen();
  const std::vector<fs::path> written = mm.reply_packets();
  EXPECT_EQ(written.size(), 1u);
  return written.empty() ? std::string() : read_file(written[0].string());
}

// In the area list: the conference found by name, and `key` pressed on it;
// the list then marks its row with `mark` ('+' added, '-' dropped).
void mark_area(Reader &mm, int conference, const std::string &name, const char *key, char mark) {
  mm.keys("/ '" + name + "' Enter");
  mm.keys(key);
  const std::string row = std::string(1, mark) + "     " + std::to_string(conference) + "  " + name;
  ASSERT_TRUE(mm.shows(row)) << mm.screen();
}

// The caller's queue mode and last-read pointer of each conference.
struct Entry {
  store::QueueMode mode;
  std::int32_t last_read;
  bool operator==(const Entry &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Entry &e) {
  return out << "{mode " << static_cast<int>(e.mode) << ", last_read " << e.last_read << "}";
}
Entry entry(const UploadBbs &bbs, int conference) {
  const store::UserConfEntry e = bbs.sup(bbs.bbs.caller_recno, conference);
  return {store::queue_mode_of(e), e.last_read};
}
std::vector<Entry> entries(const UploadBbs &bbs) {
  return {entry(bbs, kMain), entry(bbs, kLounge), entry(bbs, kChat), entry(bbs, kMail)};
}

// The REP with TODOOR.EXT given `more` lines at its end, packed again.
std::string with_todoor_lines(const UploadBbs &bbs, const std::string &rep, const std::string &more) {
  const std::string dir = bbs.dir.path() + "/repack";
  fs::create_directories(dir);
  write_file(dir + "/in.rep", rep);
  EXPECT_EQ(std::system(("cd '" + dir + "' && unzip -q in.rep && rm in.rep").c_str()), 0);
  write_file(dir + "/TODOOR.EXT", read_file(dir + "/TODOOR.EXT") + more);
  EXPECT_EQ(std::system(("cd '" + dir + "' && zip -q -X out.rep HARBOR.MSG TODOOR.EXT").c_str()), 0);
  return read_file(dir + "/out.rep");
}

// The names of the files in a REP and the text of its TODOOR.EXT.
std::string todoor_of(const UploadBbs &bbs, const std::string &rep) {
  const std::string dir = bbs.dir.path() + "/peek";
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir + "/in.rep", rep);
  if (std::system(("cd '" + dir + "' && unzip -q in.rep").c_str()) != 0) {
    return {};
  }
  return fs::exists(dir + "/TODOOR.EXT") ? read_file(dir + "/TODOOR.EXT") : std::string();
}

// A call that takes the REP from the local directory with U and waits until
// `done` holds for what the caller saw; returns that.
std::string upload(const UploadBbs &bbs, const std::string &rep,
                   const std::function<bool(const std::string &)> &done) {
  write_file(bbs.bbs.main_dir + "/LOCAL/harbor.rep", rep);
  LocalCall call(bbs);
  call.command("U\r", [&] { return done(call.text()); });
  const std::string seen = call.text();
  call.quit();
  return seen;
}
// The same, until the caller has seen every one of `lines`; each that he
// did not see is a failure.
void upload_showing(const UploadBbs &bbs, const std::string &rep, const std::vector<std::string> &lines) {
  const std::string seen = upload(bbs, rep, [&](const std::string &text) {
    return std::all_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return text.find(l) != std::string::npos; });
  });
  for (const std::string &l : lines) {
    EXPECT_NE(seen.find(l), std::string::npos) << l << "\n" << seen;
  }
}

// The conference out of the caller's queue, its pointer low: it comes in the
// packet's list of conferences, without messages.
void not_queued(const UploadBbs &bbs, int conference) {
  bbs.set_sup(bbs.bbs.caller_recno, conference, [](store::UserConfEntry &e) {
    store::set_queue_mode(e, store::QueueMode::none);
    e.last_read = 1;
  });
}

bool tools_missing() { return !have("mm") || !have("tmux"); }
constexpr const char *kToolsMissing = "MultiMail (mm) and tmux are needed: scripts/packages.sh installs them";

// HarborNet Chat out of the caller's queue, a packet of the kind he has
// (QWKE once he turned it over) downloaded, and in MultiMail's list of all
// areas he adds HarborNet Chat and drops Main Board. QWKE starts the list
// on the subscribed areas, plain QWK on the active ones; L turns it over.
// Returns the REP MultiMail wrote.
std::string add_chat_and_drop_main(const UploadBbs &bbs, bool qwke) {
  not_queued(bbs, kChat);
  if (qwke) {
    turn_packet_kind(bbs, "QWK", "QWKE");
  }
  download(bbs);
  Reader mm(bbs.dir.path() + "/reader", {});
  open_packet(mm, bbs);
  EXPECT_TRUE(mm.shows(qwke ? "Type: QWKE" : "Type: QWK ")) << mm.screen();
  if (qwke) {
    EXPECT_TRUE(mm.shows("Subscribed Areas")) << mm.screen();
    mm.keys("L");
    EXPECT_TRUE(mm.shows("Active Areas")) << mm.screen();
  }
  mm.keys("L");
  EXPECT_TRUE(mm.shows("All Areas")) << mm.screen();
  // A plain packet names a conference by its first 12 characters.
  const std::string chat_name = qwke ? "HarborNet Chat" : "HarborNet Ch";
  EXPECT_TRUE(mm.shows(" 2  " + chat_name + " ")) << mm.screen();
  mark_area(mm, kChat, chat_name, "S", '+');
  mark_area(mm, kMain, "Main Board", "U", '-');
  return close_packet(mm);
}

TEST(MultiMailQwke, LongNamesComeDownWholeAndALongReplyIsPostedWhole) {
  if (tools_missing()) {
    GTEST_SKIP() << kToolsMissing;
  }
  UploadBbs bbs;
  post(bbs, kChat, kLongName, "All", kLongSubject, std::string("Low water at six.\0", 18));
  turn_packet_kind(bbs, "QWK", "QWKE");
  download(bbs);

  const std::vector<std::string> typed = {"Tide tables welcome.\n\nBring a chart.\n"};
  const std::string work = bbs.dir.path() + "/reader";
  Reader mm(work, typed);
  open_packet(mm, bbs);
  EXPECT_TRUE(mm.shows("Type: QWKE")) << mm.screen();
  // The full names (a plain packet has the first 12 characters).
  EXPECT_TRUE(mm.shows(" 2  HarborNet Chat ")) << mm.screen();
  EXPECT_TRUE(mm.shows(" 0  Main Board ")) << mm.screen();

  // The message with the long names, shown whole.
  mm.keys("/ 'HarborNet Chat' Enter");
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("in HarborNet Chat")) << mm.screen();
  mm.keys("/ '" + kLongSubject.substr(0, 20) + "' Enter");
  mm.keys("Enter");
  ASSERT_TRUE(mm.shows("Subj: ")) << mm.screen();
  EXPECT_TRUE(mm.shows("Subj: " + kLongSubject)) << mm.screen();
  EXPECT_TRUE(mm.shows("From: " + kLongName)) << mm.screen();

  // A new message in HarborNet Chat: the To field first, then the subject.
  mm.keys("Left");
  ASSERT_TRUE(mm.shows("in HarborNet Chat")) << mm.screen();
  mm.keys("e");
  ASSERT_TRUE(mm.shows("To: All")) << mm.screen();
  mm.keys("Up");
  mm.keys("'" + kLongName + "'");
  mm.keys("Down");
  mm.keys("'" + kReplySubject + "' Enter");
  // A conference that allows both kinds asks whether the letter is private.
  testkit::wait_until(
      [&] { return mm.edited(1) || mm.screen().find("Make letter private?") != std::string::npos; },
      kWaitLimit, std::chrono::milliseconds(100));
  if (mm.screen().find("Make letter private?") != std::string::npos) {
    mm.keys("Enter");
  }
  ASSERT_TRUE(mm.waited_edited(1)) << mm.screen();
  mm.keys("Left");
  ASSERT_TRUE(mm.shows("Letters written by you                                1")) << mm.screen();
  const std::string rep = close_packet(mm);
  ASSERT_FALSE(rep.empty());

  const auto before = bbs.headers(kChat);
  const std::int32_t high = bbs.conference(kChat).high_msg;
  const std::string caller = bbs.user_name(bbs.bbs.caller_recno);
  const std::string posted = "    Entered message " + std::to_string(high + 1) + " in HarborNet Chat.\r\n";
  upload(bbs, rep, [&](const std::string &) { return bbs.callers_log().find(posted) != std::string::npos; });
  EXPECT_NE(bbs.callers_log().find(posted), std::string::npos) << bbs.callers_log();

  const auto after = bbs.headers(kChat);
  ASSERT_EQ(after.size(), before.size() + 1);
  const store::MessageHeader &n = after.back();
  EXPECT_EQ(n.number, high + 1);
  EXPECT_EQ(store::get_text(n.from), caller);
  EXPECT_EQ(store::get_text(n.to), kLongName);
  EXPECT_EQ(store::get_text(n.subject), kReplySubject);
  // The text as typed: the kludge lines and the empty line after them gone.
  expect_typed_text(bbs.stored_text(kChat, n), typed[0]);
}

TEST(MultiMailQwke, AreasAddedDroppedAndResetOfflineChangeTheQueue) {
  if (tools_missing()) {
    GTEST_SKIP() << kToolsMissing;
  }
  UploadBbs bbs;
  const std::string written = add_chat_and_drop_main(bbs, true);
  ASSERT_FALSE(written.empty());
  const std::string todoor = todoor_of(bbs, written);
  EXPECT_NE(todoor.find("AREA 0 D\r\n"), std::string::npos) << todoor;
  EXPECT_NE(todoor.find("AREA 2 a\r\n"), std::string::npos) << todoor;
  // MultiMail cannot reset a pointer: the line a reader that can writes.
  const std::string rep = with_todoor_lines(bbs, written, "RESET 3 2\r\n");

  const std::vector<Entry> before = entries(bbs);
  ASSERT_EQ(before[kMain].mode, store::QueueMode::all);
  ASSERT_EQ(before[kMail].mode, store::QueueMode::all);
  const std::int32_t chat_high = bbs.conference(kChat).high_msg;
  const std::int32_t mail_high = bbs.conference(kMail).high_msg;
  // The last two messages of HarborNet Mail are numbered high-1 and high.
  const auto mail = bbs.headers(kMail);
  ASSERT_GE(mail.size(), 2u);
  ASSERT_EQ(mail[mail.size() - 2].number, mail_high - 1);

  upload_showing(bbs, rep,
                 {"Conference # 1 is dropped", "Conference # 3 is added",
                  "Last message read pointer set to " + std::to_string(mail_high - 2)});
  const std::vector<Entry> after = entries(bbs);
  // Dropped: out of the queue, its pointer kept.
  EXPECT_EQ(after[kMain], (Entry{store::QueueMode::none, before[kMain].last_read}));
  // Added: every message from now on.
  EXPECT_EQ(after[kChat], (Entry{store::QueueMode::all, chat_high}));
  // Reset: the last two messages come again; the queue mode stays.
  EXPECT_EQ(after[kMail], (Entry{store::QueueMode::all, mail_high - 2}));
  EXPECT_EQ(after[kLounge], before[kLounge]);
}

TEST(MultiMailQwke, PlainQwkAreasAddedAndDroppedOfflineComeAsControlMessages) {
  if (tools_missing()) {
    GTEST_SKIP() << kToolsMissing;
  }
  UploadBbs bbs;
  const std::string rep = add_chat_and_drop_main(bbs, false);
  ASSERT_FALSE(rep.empty());
  EXPECT_EQ(todoor_of(bbs, rep), "");  // control messages instead

  const std::vector<Entry> before = entries(bbs);
  const std::int32_t chat_high = bbs.conference(kChat).high_msg;
  upload_showing(bbs, rep, {"Conference # 1 is dropped", "Conference # 3 is added"});
  const std::vector<Entry> after = entries(bbs);
  EXPECT_EQ(after[kMain], (Entry{store::QueueMode::none, before[kMain].last_read}));
  EXPECT_EQ(after[kChat], (Entry{store::QueueMode::all, chat_high}));
  EXPECT_EQ(after[kMail], before[kMail]);
  EXPECT_EQ(after[kLounge], before[kLounge]);
}

}  // namespace
}  // namespace satchel::e2e
