/*
 * Builds whole sample trees in temporary directories and reads them back in two ways: as records
 * through DataStore, and as raw bytes from the files. Most cases start from the options of the
 * tiny preset, change a few fields and call build_bbs or add_node. What the message base must keep
 * true is gathered in check_consistent, which several tests run on their own tree, while the
 * others look at exact file contents, CRCs or refusals. The last checks on the command itself run
 * the mkbbs program through the shell, and are compiled when MKBBS_PATH names it.
 */
#include "tools/mkbbs/bbs_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/lzss.h"
#include "store/crc32.h"
#include "store/data_store.h"
#include "testkit/files.h"
#include "testkit/temp_dir.h"

namespace satchel::mkbbs {
namespace {

namespace fs = std::filesystem;
using namespace satchel::store;

using testkit::read_file;
using testkit::TempDir;

// The CRC-32 of a whole file (the common one: zlib's, the same as the
// name CRC of the message base, computed bit by bit here).
std::uint32_t file_crc(const fs::path &path) {
  // Starts from all ones and inverts at the end, so an empty file gives 0xFFFFFFFF ^ 0xFFFFFFFF =
  // 0, the value pinned for CALLERS.LOG below.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : read_file(path)) {
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
    // sign-extended and flip the upper 24 bits of the CRC too.
    crc ^= static_cast<std::uint8_t>(ch);
    for (int bit = 0; bit < 8; ++bit) {
      // The reflected form: the low bit leaves first, and when it was set the polynomial is folded
      // into what remains.
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

// Every regular file under the tree, by its path relative to the root.
std::map<std::string, fs::path> files_of(const fs::path &root) {
  std::map<std::string, fs::path> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Keys are relative to the root, so trees built under different directories can be compared
      // name by name. Directories themselves get no entry.
      files[fs::relative(entry.path(), root).string()] = entry.path();
    }
  }
  return files;
}

// Files whose bytes hold the tree's own absolute path.
bool holds_paths(const std::string &relative) {
  // These names fit a tree for node 1 without shared_start_dir. With a shared start directory the
  // configuration and script lie under SATCHEL/ and would not match here.
  return relative == "MWORK/FAREA.DAT" || relative == "NODE1/SATCH1.CFG" || relative == "NODE1/DOOR1.SH";
}

// Options of the tiny preset aimed at the given directory. Tests change fields on the returned
// value, after the preset has been applied, so that it cannot overwrite their settings.
BbsOptions tiny(const fs::path &out) {
  BbsOptions options;
  options.out = out.string();
  apply_preset("tiny", options);
  return options;
}

// Opens a DataStore on a finished tree and loads it in the constructor, so it must be made after
// build_bbs returns. The operators hand out the store itself, which lets a test write
// s->user_read(2).
class StoreOnBbs {
 public:
  explicit StoreOnBbs(const std::string &main_dir)
      : machine_(platform::Machine::virtual_machine()), files_(*machine_), store_(files_, main_dir) {
    store_.store_load();
  }
  DataStore &operator*() { return store_; }
  DataStore *operator->() { return &store_; }

 private:
  // The order of these members is needed: files_ is built on *machine_ and store_ on files_, and
  // members are built in the order declared and destroyed in reverse.
  std::unique_ptr<platform::Machine> machine_;
  FileAccess files_;
  DataStore store_;
};

// The whole message base, checked against itself and against the users:
// header n and index entry n agree, numbers run 1..high_msg, texts read
// back (expanded when stored compressed) in the line form, replies are
// marked, and each user's waiting and message counts match the messages.
void check_consistent(const std::string &main_dir) {
  StoreOnBbs s(main_dir);
  const std::int32_t confs = s->conference_count();
  // Both tallies are indexed by the 1-based user record number, hence the extra element; slot 0
  // stays unused. The inner index of waiting is the conference number less one.
  std::vector<std::int32_t> posted(static_cast<std::size_t>(s->user_count()) + 1, 0);
  std::vector<std::vector<int>> waiting(static_cast<std::size_t>(s->user_count()) + 1,
                                        std::vector<int>(static_cast<std::size_t>(confs), 0));
  // Sized by the codec's own limits and reused for each compressed message. lzss_expand is given
  // no capacity, so these sizes are what bounds its output.
  std::vector<std::uint8_t> expanded(codec::kLzssExpandLimit);
  std::vector<std::uint8_t> work(codec::kLzssExpandWork);
  // The conference file stays open for the whole loop, as its records are read one at a time by
  // number.
  s->mconf_open();
  for (std::int32_t c = 1; c <= confs; ++c) {
    SCOPED_TRACE("conference " + std::to_string(c));
    const ConferenceRecord conf_rec = s->mconf_read(c);
    const std::int32_t high = conf_rec.high_msg;
    s->hdr_open(c);
    s->idx_open(c);
    // A failed ASSERT returns from check_consistent alone, not from the test that called it. Equal
    // counts here are also what allow the loop below to read both files up to high.
    ASSERT_EQ(s->hdr_count(), high);
    ASSERT_EQ(s->idx_count(), high);
    char txt_name[16];
    // Conference 12 gives M0012.TXT. The number is at least four digits wide, padded with zeros.
    std::snprintf(txt_name, sizeof txt_name, "M%04d.TXT", static_cast<int>(c));
    const std::string txt = read_file(main_dir + "/MWORK/" + txt_name);
    // answered collects the messages that some reply names, marked the has_reply flag of each
    // header. They are compared after the loop, since a reply comes later than the message it
    // answers. Slot 0 is unused in both.
    std::vector<bool> answered(static_cast<std::size_t>(high) + 1, false);
    std::vector<bool> marked(static_cast<std::size_t>(high) + 1, false);
    for (std::int32_t n = 1; n <= high; ++n) {
      const MessageHeader h = s->hdr_read(n);
      const MessageIndexEntry e = s->idx_read(n);
      // A record's number equals its position in the file, for the header and for the index entry
      // alike.
      ASSERT_EQ(h.number, n);
      ASSERT_EQ(e.number, n);
      ASSERT_EQ(e.reply_to, h.reply_to);
      // The index holds no names, just their CRCs, so they are recomputed from the header's text.
      // The copy into std::string gives crc32_string a terminated string.
      ASSERT_EQ(e.from_crc, crc32_string(std::string(get_text(h.from)).c_str()));
      ASSERT_EQ(e.to_crc, crc32_string(std::string(get_text(h.to)).c_str()));
      ASSERT_EQ(h.date_blank, ' ');
      ASSERT_EQ(h.time_nul, '\0');
      // A reply points back to an earlier message, and 0 means no reply: message 1 can have no
      // target, message 5 at most message 4. The bound also keeps the index into answered inside
      // the vector.
      ASSERT_LT(h.reply_to, n);
      if (h.reply_to > 0) {
        answered[static_cast<std::size_t>(h.reply_to.get())] = true;
      }
      marked[static_cast<std::size_t>(n)] = h.has_reply != 0;
      if (conf_rec.no_public != 0) {
        // A conference without public messages must hold private ones throughout, and the check
        // below is its mirror image. Where both kinds are allowed, neither check applies.
        EXPECT_EQ(h.private_, 1);
      }
      if (conf_rec.no_private != 0) {
        EXPECT_EQ(h.private_, 0);
      }
      EXPECT_EQ(h.net_flag, conf_rec.networked);

      // The stored text.
      ASSERT_LE(static_cast<std::size_t>(h.text_offset) + 4, txt.size());
      StoredTextHeader head{};
      // Copied rather than read through a cast pointer, because a text may start at an offset that
      // does not suit the alignment of the structure.
      std::memcpy(&head, txt.data() + h.text_offset, 4);
      ASSERT_LE(static_cast<std::size_t>(h.text_offset) + 4 + head.length, txt.size());
      std::string text = txt.substr(static_cast<std::size_t>(h.text_offset) + 4, head.length);
      if (head.kind == kTextLzss) {
        ASSERT_LE(head.length, 17000);
        // The return value is the expanded length. The expanded bytes then replace the stored ones
        // in text, so the line checks below serve both kinds.
        const std::int32_t n_text = codec::lzss_expand(reinterpret_cast<const std::uint8_t *>(text.data()),
                                                       head.length, expanded.data(), work.data());
        text.assign(reinterpret_cast<const char *>(expanded.data()), static_cast<std::size_t>(n_text));
      } else {
        ASSERT_EQ(head.kind, kTextPlain);
      }
      ASSERT_LT(text.size(), 40000u);
      ASSERT_EQ(text.back(), '\0');
      // Walks the lines, each ended by a NUL and 1 to 127 bytes long without it. For "Hi\0Bye\0"
      // the ends are 2 and 6, the lengths 2 and 3, and at becomes 7, the size, which stops the
      // loop. Two NULs in a row would be a line of length 0 and fail.
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        ASSERT_GE(end - at, 1u);
        ASSERT_LE(end - at, 127u);
        at = end + 1;
      }

      // The author must be a user of this BBS, found by the CRC in the index. Deleted messages
      // count as posted too.
      const std::int32_t author = s->user_lookup(e.from_crc);
      ASSERT_NE(author, -1) << get_text(h.from);
      ++posted[static_cast<std::size_t>(author)];
      const std::int32_t addressee = s->user_lookup(e.to_crc);
      // An addressee who is no user here is allowed and counts for nobody. For a user, a message
      // waits as long as it is neither received nor deleted.
      if (addressee != -1 && h.received == 0 && h.deleted == 0) {
        ++waiting[static_cast<std::size_t>(addressee)][static_cast<std::size_t>(c - 1)];
      }
      if (!get_text(h.attachment).empty()) {
        EXPECT_TRUE(fs::exists(main_dir + "/MWORK/" + std::string(get_text(h.attachment))));
      }
    }
    // Comparing the whole vectors catches both errors: a mark without a reply, and a reply whose
    // target lacks the mark.
    EXPECT_EQ(answered, marked);
    s->hdr_close();
    s->idx_close();
  }
  for (std::int32_t u = 1; u <= s->user_count(); ++u) {
    SCOPED_TRACE("user " + std::to_string(u));
    // One total over all conferences, whereas the waiting counts below are kept for each
    // conference separately.
    EXPECT_EQ(s->user_read(u).messages, posted[static_cast<std::size_t>(u)]);
    const UserSupplement sup = s->usersup_read(u);
    for (std::int32_t c = 1; c <= confs; ++c) {
      EXPECT_EQ(sup.conferences[static_cast<std::size_t>(c - 1)].waiting,
                waiting[static_cast<std::size_t>(u)][static_cast<std::size_t>(c - 1)]);
    }
  }
}

// The tiny shape is 4 conferences of 6 messages, hence 24 in total. The count of compressed
// messages must lie strictly between 0 and 24, so that both stored forms occur and
// check_consistent takes both of its branches.
TEST(Mkbbs, TinyBbsIsConsistentThroughTheStore) {
  TempDir dir;
  const BbsSummary summary = build_bbs(tiny(fs::path(dir.path()) / "bbs"));
  EXPECT_EQ(summary.messages, 24);
  EXPECT_GT(summary.compressed, 0);
  EXPECT_LT(summary.compressed, 24);
  check_consistent(summary.main_dir);

  // A second store, for the fixed facts about this tree; the one inside check_consistent is gone
  // by now.
  StoreOnBbs s(summary.main_dir);
  EXPECT_EQ(s->conference_count(), 4);
  EXPECT_EQ(s->file_area_count(), 2);
  EXPECT_EQ(s->user_count(), 4);
  EXPECT_EQ(s->alias_index().size(), 4u);
  EXPECT_EQ(get_text(s->system().bbs_name), "Harbor Lights BBS");
  EXPECT_EQ(get_text(s->system().sysop_name), "HARBOR MASTER");
  EXPECT_EQ(s->system().aliases_enabled, 1);

  // The caller named in the drop file is found, by name and by alias.
  EXPECT_EQ(summary.caller, "JOHN SMITH");
  // Both searches must lead to the same record number, 2, which the records read below then
  // confirm.
  EXPECT_EQ(s->find_caller(summary.caller), 2);
  EXPECT_EQ(s->find_caller("SilentWolf"), 2);
  const UserRecord user_rec = s->user_read(2);
  EXPECT_EQ(get_text(user_rec.name), "JOHN SMITH");
  EXPECT_EQ(get_text(user_rec.alias), "SilentWolf");
  EXPECT_EQ(get_text(user_rec.last_date), "12-10-94");
  EXPECT_EQ(get_text(user_rec.last_time), "14:05");
  EXPECT_EQ(user_rec.security, 50);
  EXPECT_EQ(user_rec.show_welcome, 1);
  const UserSupplement sup = s->usersup_read(2);
  // The supplement's arrays count from 0 while record numbers count from 1, so conferences[0] is
  // conference 1 and file_areas[1] is area 2.
  EXPECT_EQ(sup.conferences[0].queue_mode, 1);
  EXPECT_EQ(sup.conferences[0].last_read, 3);
  EXPECT_EQ(sup.conferences[1].member, 1);  // the restricted conference
  EXPECT_EQ(sup.file_areas[1], 1);

  // One conference of each kind.
  s->mconf_open();
  EXPECT_EQ(get_text(s->mconf_read(2).name), "Sysop Lounge");
  EXPECT_EQ(s->mconf_read(2).restricted, 1);
  EXPECT_EQ(s->mconf_read(3).networked, 1);
  EXPECT_EQ(get_text(s->mconf_read(3).network_name), "HarborNet");
  EXPECT_EQ(s->mconf_read(4).net_mail, 1);
  EXPECT_EQ(s->mconf_read(4).high_msg, 6);

  // The first message of the main board carries @-codes from the sysop.
  s->hdr_open(1);
  EXPECT_EQ(get_text(s->hdr_read(1).from), "HARBOR MASTER");
  EXPECT_EQ(get_text(s->hdr_read(3).attachment), "ATTACH.TXT");

  // File areas point at their lists of 78-byte records.
  s->farea_open();
  for (std::int32_t k = 1; k <= s->file_area_count(); ++k) {
    // The path stored in the area record is opened as it stands, so it must be a valid host path
    // to the list.
    const std::string list = read_file(std::string(get_text(s->farea_read(k).list_path)));
    ASSERT_FALSE(list.empty());
    // 76 bytes of text and a CR LF make one record of 78, so the line end of the first sits at
    // offset 76.
    EXPECT_EQ(list.size() % 78, 0u);
    EXPECT_EQ(list.substr(76, 2), "\r\n");
    EXPECT_NE(list[0], ' ');
  }
  EXPECT_EQ(get_text(s->farea_read(2).name), "Games and Fun");
}

// Checks the files of one node directory as exact text. The tree has the default layout, where the
// node directory is also the start directory and so holds the configuration file.
TEST(Mkbbs, NodeFilesAreWhatTheDoorReads) {
  TempDir dir;
  const BbsSummary summary = build_bbs(tiny(fs::path(dir.path()) / "bbs"));
  const fs::path node = summary.node_dir;
  EXPECT_EQ(read_file(summary.config_file),
            "HARBOR\r\n" + summary.node_dir + "\r\nHarbor Lights BBS\r\nSatchel QWK door\r\n0\r\n" +
                summary.main_dir + "\r\n" + summary.node_dir + "\r\nHARBOR\r\n" + summary.main_dir +
                "/LOCAL\r\n300\r\n3000\r\n");
  // HARBOR.SYS: name on line 2, security 4, ANSI 6, time 7, node 11, port
  // 12 and rate 13 (0: a local call), alias 19.
  std::vector<std::string> lines;
  const std::string drop = read_file(node / "HARBOR.SYS");
  for (std::size_t at = 0; at < drop.size();) {
    const std::size_t end = drop.find("\r\n", at);
    lines.push_back(drop.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[1], "JOHN SMITH");
  EXPECT_EQ(lines[3], "50");
  EXPECT_EQ(lines[5], "Y");
  EXPECT_EQ(lines[10], "1");
  EXPECT_EQ(lines[11], "0");
  EXPECT_EQ(lines[12], "0");
  EXPECT_EQ(lines[18], "SilentWolf");

  const std::string doors = read_file(node / "NWORK" / "DOORS.TMP");
  ASSERT_EQ(doors.size(), 256u);
  // The length is given explicitly because a string made from "\0\0" alone would end at the first
  // NUL and be empty.
  EXPECT_EQ(doors.substr(34, 2), std::string("\0\0", 2));
  EXPECT_EQ(read_file(node / "NWORK" / "BULLETIN.MNU"),
            "Harbor Lights Bulletins\r\nGeneral News\r\nRules of the Board,10\r\nSysop Notes,255\r\n");
  EXPECT_EQ(read_file(node / "NWORK" / "EXTPROT.MNU"), "E,External Zmodem,EZSEND,EZRECV,Y,N\r\n");
  EXPECT_TRUE(fs::exists(node / "EZSEND"));
  EXPECT_TRUE(fs::exists(node / "NWORK" / "CALLERS.LOG"));
  // Eight screens in two forms each, the same 16 files that the pinned list below has under
  // DISPLAY/.
  for (const char *screen :
       {"LOGON1", "GOODBYE", "BBSNEWS", "BULLET1", "BULLET2", "BULLET3", "DRBULL1", "DRBULL2"}) {
    for (const char *ext : {".BBS", ".ANS"}) {
      EXPECT_TRUE(fs::exists(fs::path(summary.main_dir) / "DISPLAY" / (std::string(screen) + ext)))
          << screen << ext;
    }
  }
}

// Asked for, the node gets a DOOR32.SYS for a telnet caller on the given
// descriptor (no rate), the caller of HARBOR.SYS in it, and SATCH<n>.CFG
// names DOOR32 as the drop file's kind; the rest is as without it.
TEST(Mkbbs, Door32SysWhenAskedFor) {
  TempDir dir;
  BbsOptions options = tiny(fs::path(dir.path()) / "bbs");
  options.door32_handle = 5;
  const BbsSummary summary = build_bbs(options);
  EXPECT_EQ(read_file(fs::path(summary.node_dir) / "DOOR32.SYS"),
            "2\r\n5\r\n0\r\nHarbor\r\n" + std::to_string(summary.caller_recno) +
                "\r\nJOHN SMITH\r\nSilentWolf\r\n50\r\n60\r\n1\r\n1\r\n");
  // Compared with the configuration in the test above, the first line alone changes.
  EXPECT_EQ(read_file(summary.config_file),
            "DOOR32\r\n" + summary.node_dir + "\r\nHarbor Lights BBS\r\nSatchel QWK door\r\n0\r\n" +
                summary.main_dir + "\r\n" + summary.node_dir + "\r\nHARBOR\r\n" + summary.main_dir +
                "/LOCAL\r\n300\r\n3000\r\n");
  EXPECT_TRUE(fs::exists(fs::path(summary.node_dir) / "HARBOR.SYS"));

  // The default door32_handle of -1 must leave the file out, which needs a tree of its own.
  TempDir plain;
  const BbsSummary without = build_bbs(tiny(fs::path(plain.path()) / "bbs"));
  EXPECT_FALSE(fs::exists(fs::path(without.node_dir) / "DOOR32.SYS"));
}

// Splits a file at each CR LF and drops the line ends. "A\r\nB\r\n" and "A\r\nB" both give two
// lines, and an empty file gives none.
std::vector<std::string> lines_of(const fs::path &path) {
  std::vector<std::string> lines;
  const std::string text = read_file(path);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    // Without a further CR LF, substr has already taken the rest of the text, so moving to the end
    // stops the loop.
    at = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

// Several nodes start in one directory, SATCHEL, each with its own
// SATCH<n>.CFG naming its own node directory, whose drop file carries its
// number; each door script is the one for the kind of line asked for.
TEST(Mkbbs, NodesShareOneStartDirectoryWithAScriptForTheirLine) {
  // One row for each kind of line. port and rate are what HARBOR.SYS must say; in the door32 row
  // they stay 0, as the connection is described in DOOR32.SYS instead. script_line is a line
  // expected in node 2's script.
  const struct {
    const char *line;
    bool remote;
    int door32;
    std::string port, rate, script_line;
  } cases[] = {
      {"local", false, -1, "0", "0", "# Node 2: the local caller of HARBOR.SYS, at this terminal.\n"},
      {"remote", true, -1, "1", "38400", "export SATCHEL_COM1=fd:0\n"},
      {"door32", false, 3, "0", "0",
       "# and runs this with the caller's telnet connection open as descriptor 3.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    BbsOptions options = tiny(fs::path(dir.path()) / "bbs");
    options.shared_start_dir = true;
    // With the first node being 1, this makes NODE1, NODE2 and NODE3 in one tree.
    options.nodes = 3;
    options.remote = c.remote;
    options.door32_handle = c.door32;
    options.satchel_program = "/opt/satchel/bin/satchel";
    const BbsSummary s = build_bbs(options);
    const fs::path start = fs::path(s.main_dir) / "SATCHEL";
    EXPECT_EQ(s.start_dir, start.string());
    ASSERT_EQ(s.nodes.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
      const std::string node = std::to_string(n);
      const fs::path node_dir = fs::path(s.main_dir) / ("NODE" + node);
      const std::vector<std::string> cfg = lines_of(start / ("SATCH" + node + ".CFG"));
      ASSERT_EQ(cfg.size(), 11u);
      EXPECT_EQ(cfg[0], c.door32 >= 0 ? "DOOR32" : "HARBOR");
      EXPECT_EQ(cfg[1], node_dir.string());
      EXPECT_EQ(cfg[6], node_dir.string());
      const std::vector<std::string> drop = lines_of(node_dir / "HARBOR.SYS");
      ASSERT_EQ(drop.size(), 19u);
      EXPECT_EQ(drop[10], node);
      EXPECT_EQ(drop[11], c.port);
      EXPECT_EQ(drop[12], c.rate);
      EXPECT_EQ(read_file(node_dir / "NWORK" / "DOORS.TMP").size(), 256u);
      EXPECT_EQ(fs::exists(node_dir / "DOOR32.SYS"), c.door32 >= 0);
      // With a shared start directory the configuration is found there alone, not beside the drop
      // file as in the default layout.
      EXPECT_FALSE(fs::exists(node_dir / ("SATCH" + node + ".CFG")));
      const std::string script = read_file(start / ("DOOR" + node + ".SH"));
      // rfind with position 0 can match at the very start or not at all, so this tests how the
      // script begins.
      EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << script;
      // The configuration is named without a directory in the script's last line, so the change to
      // the start directory must succeed first; otherwise the script stops with status 1.
      EXPECT_NE(script.find("cd '" + start.string() + "' || exit 1\n"), std::string::npos) << script;
      EXPECT_TRUE(script.ends_with("exec '/opt/satchel/bin/satchel' SATCH" + node + ".CFG\n")) << script;
      // The variable's name may not appear in the other scripts at all, not even in a comment
      // line.
      EXPECT_EQ(script.find("SATCHEL_COM1") != std::string::npos, c.remote) << script;
      EXPECT_NE(script.find("SATCHEL.LOG in the start directory"), std::string::npos) << script;
      EXPECT_NE(script.find("# export SATCHEL_LOG=/var/log/satchel/node" + node + ".log\n"),
                std::string::npos)
          << script;
    }
    // Checked on node 2 alone, because the expected text of the local row contains that number.
    EXPECT_NE(read_file(start / "DOOR2.SH").find(c.script_line), std::string::npos)
        << read_file(start / "DOOR2.SH");
  }
}

// A node added to a tree already made: the caller of its lowest node, the
// same packet ID, its own line; an existing node or a tree that is not one
// of ours is refused and nothing is written.
TEST(Mkbbs, AddsANodeToAnExistingTree) {
  TempDir dir;
  BbsOptions options = tiny(fs::path(dir.path()) / "bbs");
  options.shared_start_dir = true;
  options.node = 2;
  // Differs from the default HARBOR, which the options for the added node keep. LIGHTS in the new
  // node's configuration therefore shows that the ID was taken from the tree.
  options.packet_id = "LIGHTS";
  const BbsSummary made = build_bbs(options);

  BbsOptions more;
  more.out = made.main_dir;
  more.shared_start_dir = true;
  more.node = 5;
  more.remote = true;
  const BbsSummary added = add_node(more);
  EXPECT_EQ(added.caller, made.caller);
  EXPECT_EQ(added.caller_recno, made.caller_recno);
  EXPECT_EQ(added.node_dir, made.main_dir + "/NODE5");
  EXPECT_EQ(added.config_file, made.start_dir + "/SATCH5.CFG");
  const std::vector<std::string> cfg = lines_of(added.config_file);
  ASSERT_EQ(cfg.size(), 11u);
  EXPECT_EQ(cfg[7], "LIGHTS");
  EXPECT_EQ(cfg[6], added.node_dir);
  const std::vector<std::string> drop = lines_of(added.node_dir + "/HARBOR.SYS");
  const std::vector<std::string> first = lines_of(made.node_dir + "/HARBOR.SYS");
  ASSERT_EQ(drop.size(), 19u);
  EXPECT_EQ(drop[1], first[1]);
  EXPECT_EQ(drop[18], first[18]);
  EXPECT_EQ(drop[10], "5");
  EXPECT_EQ(drop[11], "1");
  EXPECT_EQ(read_file(added.node_dir + "/NWORK/DOORS.TMP").size(), 256u);
  // Node 2 is left as it was.
  EXPECT_EQ(lines_of(made.node_dir + "/HARBOR.SYS")[11], "0");

  // Node 2 exists already in this tree.
  more.node = 2;
  EXPECT_THROW(add_node(more), std::runtime_error);
  // A number not in use, so the refusal below is due to the directory, which exists but is empty,
  // and not to the node.
  more.node = 6;
  more.out = (fs::path(dir.path()) / "nothing").string();
  fs::create_directories(more.out);
  EXPECT_THROW(add_node(more), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(more.out));
}

// The bytes of the tiny BBS, pinned: a change of any generated file shows
// here. (The two files that hold the tree's own path are checked above.)
TEST(Mkbbs, TinyBbsBytesArePinned) {
  TempDir dir;
  build_bbs(tiny(fs::path(dir.path()) / "bbs"));
  // The maps are compared whole, so a file that is missing or new fails as well as one whose bytes
  // differ. The values hold for the tiny preset with its own seed; a deliberate change to the
  // generated files needs new ones here.
  const std::map<std::string, std::uint32_t> pinned = {
      {"DISPLAY/BBSNEWS.ANS", 0xE7EBEAB9u},
      {"DISPLAY/BBSNEWS.BBS", 0xEBCE6C2Bu},
      {"DISPLAY/BULLET1.ANS", 0x817EF247u},
      {"DISPLAY/BULLET1.BBS", 0x6745F251u},
      {"DISPLAY/BULLET2.ANS", 0x36075392u},
      {"DISPLAY/BULLET2.BBS", 0xCFC750FCu},
      {"DISPLAY/BULLET3.ANS", 0x4B14AF47u},
      {"DISPLAY/BULLET3.BBS", 0xF6562457u},
      {"DISPLAY/DRBULL1.ANS", 0xA564CB34u},
      {"DISPLAY/DRBULL1.BBS", 0x3F1F831Cu},
      {"DISPLAY/DRBULL2.ANS", 0x7F457217u},
      {"DISPLAY/DRBULL2.BBS", 0xB6E25A22u},
      {"DISPLAY/GOODBYE.ANS", 0x4A277D9Fu},
      {"DISPLAY/GOODBYE.BBS", 0xA6022465u},
      {"DISPLAY/LOGON1.ANS", 0x9266AE5Eu},
      {"DISPLAY/LOGON1.BBS", 0x2B111CA8u},
      {"FILES/AREA01.LST", 0x3C6EFE76u},
      {"FILES/AREA02.LST", 0xF98F6494u},
      {"MWORK/ALIAS.IDX", 0xB062CDE2u},
      {"MWORK/ATTACH.TXT", 0x34127A3Fu},
      {"MWORK/M0001.IDX", 0x993437A0u},
      {"MWORK/M0001.PTR", 0x26C0736Eu},
      {"MWORK/M0001.TXT", 0x061017F8u},
      {"MWORK/M0002.IDX", 0x7C5F46CFu},
      {"MWORK/M0002.PTR", 0x31CE912Eu},
      {"MWORK/M0002.TXT", 0x6ACE30B3u},
      {"MWORK/M0003.IDX", 0xAF837412u},
      {"MWORK/M0003.PTR", 0x03A34275u},
      {"MWORK/M0003.TXT", 0x20DDD7B8u},
      {"MWORK/M0004.IDX", 0x13AA59C7u},
      {"MWORK/M0004.PTR", 0x37ECC655u},
      {"MWORK/M0004.TXT", 0x7BCFEB05u},
      {"MWORK/MCONF.DAT", 0xABEA0691u},
      {"MWORK/USERS.DAT", 0x84061E19u},
      {"MWORK/USERS.IDX", 0x1BEE6147u},
      {"MWORK/USERS.SUP", 0x06990ADBu},
      {"NODE1/EZRECV", 0x66D654B4u},
      {"NODE1/EZSEND", 0x62855DD9u},
      {"NODE1/HARBOR.SYS", 0xF76EF9ADu},
      {"NODE1/NWORK/BULLETIN.MNU", 0x35791639u},
      {"NODE1/NWORK/CALLERS.LOG", 0x00000000u},
      {"NODE1/NWORK/DOORBULL.MNU", 0x80D04AB4u},
      {"NODE1/NWORK/DOORS.TMP", 0x40985F97u},
      {"NODE1/NWORK/EXTPROT.MNU", 0x767162B8u},
      {"SYSDAT1.DAT", 0xB95D63C0u},
  };
  std::map<std::string, std::uint32_t> actual;
  for (const auto &[relative, path] : files_of(fs::path(dir.path()) / "bbs")) {
    if (!holds_paths(relative)) {
      actual[relative] = file_crc(path);
    }
  }
  EXPECT_EQ(actual, pinned);
}

// Trees a and b differ in their directory alone, so every file without paths must match byte for
// byte. Tree c also has another seed, which must show in the message texts of conference 1.
TEST(Mkbbs, SameSeedSameBytesOtherSeedOtherMessages) {
  TempDir dir;
  BbsOptions a = tiny(fs::path(dir.path()) / "a");
  BbsOptions b = tiny(fs::path(dir.path()) / "b");
  BbsOptions c = tiny(fs::path(dir.path()) / "c");
  c.seed = 2;
  build_bbs(a);
  build_bbs(b);
  build_bbs(c);
  for (const auto &[relative, path] : files_of(fs::path(dir.path()) / "a")) {
    if (!holds_paths(relative)) {
      EXPECT_EQ(read_file(path), read_file(fs::path(dir.path()) / "b" / relative)) << relative;
    }
  }
  EXPECT_NE(read_file(fs::path(dir.path()) / "a/MWORK/M0001.TXT"),
            read_file(fs::path(dir.path()) / "c/MWORK/M0001.TXT"));
}

TEST(Mkbbs, WithoutAliasesFileAreasOrConferences) {
  TempDir dir;
  BbsOptions options = tiny(fs::path(dir.path()) / "bbs");
  options.aliases = false;
  options.file_areas = 0;
  build_bbs(options);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "bbs/MWORK/ALIAS.IDX"));
  EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "bbs/MWORK/FAREA.DAT"), 0u);
  // 4 users with 4 conferences at 10 bytes each, 160 in all: without file areas the records hold
  // nothing else.
  EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "bbs/MWORK/USERS.SUP"), 4u * 4 * 10);
  check_consistent(options.out);

  BbsOptions empty = tiny(fs::path(dir.path()) / "empty");
  empty.conferences = 0;
  build_bbs(empty);
  EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "empty/MWORK/MCONF.DAT"), 0u);
  // Without conferences the 2 file areas remain, at 2 bytes each: 4 x 2 x 2 = 16. The size of a
  // supplement record thus depends on both counts, and a reader must know them.
  EXPECT_EQ(fs::file_size(fs::path(dir.path()) / "empty/MWORK/USERS.SUP"), 4u * 2 * 2);
}

// Each case starts from options that would build and changes a single one, so the exception can be
// traced to that change.
TEST(Mkbbs, RefusesWhatItCannotBuild) {
  TempDir dir;
  fs::create_directories(fs::path(dir.path()) / "full");
  std::ofstream(fs::path(dir.path()) / "full" / "KEEP.ME") << "x";
  struct Case {
    const char *what;
    std::function<void(BbsOptions &)> change;
  };
  const std::vector<Case> cases = {
      {"a directory that is not empty",
       [&](BbsOptions &s) { s.out = (fs::path(dir.path()) / "full").string(); }},
      {"no users", [](BbsOptions &s) { s.users = 0; }},
      {"users past a 16-bit record number", [](BbsOptions &s) { s.users = 32768; }},
      {"a long packet ID", [](BbsOptions &s) { s.packet_id = "TOOLONGID"; }},
      {"a path too long for the configuration lines",
       [&](BbsOptions &s) { s.out = (fs::path(dir.path()) / std::string(70, 'x')).string(); }},
      {"a negative DOOR32.SYS handle", [](BbsOptions &s) { s.door32_handle = -2; }},
  };
  for (const Case &c : cases) {
    BbsOptions options = tiny(fs::path(dir.path()) / "new");
    c.change(options);
    EXPECT_THROW(build_bbs(options), std::runtime_error) << c.what;
  }
  // The refused run must not touch what was in the directory.
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "full" / "KEEP.ME"));
  // The cases that kept this directory were refused before it was created, so a bad option leaves
  // nothing behind.
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "new"));
}

#ifdef MKBBS_PATH
// The command itself, on the benchmark's shape (200 users, 20 conferences)
// with fewer messages per conference.
TEST(Mkbbs, CommandBuildsABenchmarkShapedBbs) {
  TempDir dir;
  const std::string out = (fs::path(dir.path()) / "bench").string();
  // The message count is given after the preset and replaces its figure. Both output streams go to
  // the log, which the checks below print when they fail.
  const std::string command = std::string(MKBBS_PATH) + " --out " + out +
                              " --preset bench --messages 300 --seed 9 > " +
                              (fs::path(dir.path()) / "log").string() + " 2>&1";
  const int status = std::system(command.c_str());
  // The exit status has a meaning only if the program ended normally, so this is tested first.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(fs::path(dir.path()) / "log");
  // 20 conferences of 300 messages each.
  EXPECT_NE(read_file(fs::path(dir.path()) / "log").find("6000 messages"), std::string::npos)
      << read_file(fs::path(dir.path()) / "log");
  StoreOnBbs s(out);
  EXPECT_EQ(s->user_count(), 200);
  EXPECT_EQ(s->conference_count(), 20);
  s->hdr_open(20);
  EXPECT_EQ(s->hdr_count(), 300);
  check_consistent(out);

  // Uses a path not built before, so the refusal comes from the user count and not from a
  // directory already filled. Exit status 2 reports a bad option.
  const std::string bad = std::string(MKBBS_PATH) + " --out " + out + "2 --users 0 > /dev/null 2>&1";
  const int refused = std::system(bad.c_str());
  ASSERT_TRUE(WIFEXITED(refused));
  EXPECT_EQ(WEXITSTATUS(refused), 2);
}

TEST(Mkbbs, CommandWritesDoor32SysForTheHandleGiven) {
  TempDir dir;
  const std::string out = (fs::path(dir.path()) / "bbs").string();
  const int status = std::system((std::string(MKBBS_PATH) + " --out " + out + " --preset tiny --door32 4 > " +
                                  (fs::path(dir.path()) / "log").string() + " 2>&1")
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(fs::path(dir.path()) / "log");
  EXPECT_EQ(read_file(fs::path(out) / "NODE1" / "DOOR32.SYS").substr(0, 6), "2\r\n4\r\n");
  // The command uses the shared start directory, so the configuration is under SATCHEL/ and not in
  // NODE1 as with the library's default.
  EXPECT_EQ(read_file(fs::path(out) / "SATCHEL" / "SATCH1.CFG").substr(0, 8), "DOOR32\r\n");
  // -1 means no DOOR32.SYS inside BbsOptions, but as a value on the command line it is refused,
  // like text that is no number and a number too large.
  for (const char *value : {"-1", "x", "1000000"}) {
    const int refused = std::system(
        (std::string(MKBBS_PATH) + " --out " + out + "2 --door32 " + value + " > /dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(refused));
    EXPECT_EQ(WEXITSTATUS(refused), 2) << value;
  }
}
#endif

}  // namespace
}  // namespace satchel::mkbbs

namespace satchel::mkbbs {
namespace {

// --empty-last: the last message of the last conference has a stored text
// of length 0 and is public, to All (the fifth conference allows public
// messages); the other conferences are as without it.
TEST(Mkbbs, EmptyLastMessage) {
  TempDir dir;
  BbsOptions plain = tiny(fs::path(dir.path()) / "plain");
  BbsOptions empty = tiny(fs::path(dir.path()) / "empty");
  // Five conferences in both trees, so the last one is number 5 and its files are M0005.
  plain.conferences = empty.conferences = 5;
  empty.empty_last = true;
  build_bbs(plain);
  build_bbs(empty);
  const std::string ptr = read_file(fs::path(dir.path()) / "empty/MWORK/M0005.PTR");
  MessageHeader h{};
  // Headers have a fixed size, so the last message's header is the final sizeof h bytes of the
  // file.
  std::memcpy(&h, ptr.data() + ptr.size() - sizeof h, sizeof h);
  EXPECT_EQ(get_text(h.to), "All");
  EXPECT_EQ(h.private_, 0);
  EXPECT_EQ(h.deleted, 0);
  const std::string txt = read_file(fs::path(dir.path()) / "empty/MWORK/M0005.TXT");
  // The file ends right after the 4-byte prefix of this message: its text is the last one stored
  // and has no body.
  ASSERT_EQ(txt.size(), static_cast<std::size_t>(h.text_offset) + 4);
  EXPECT_EQ(txt.substr(static_cast<std::size_t>(h.text_offset)), std::string(4, '\0'));
  // Conference 1 must come out the same in both trees, so leaving out the last text may not shift
  // what is generated before it.
  EXPECT_EQ(read_file(fs::path(dir.path()) / "empty/MWORK/M0001.TXT"),
            read_file(fs::path(dir.path()) / "plain/MWORK/M0001.TXT"));
  check_consistent(empty.out);
}

}  // namespace
}  // namespace satchel::mkbbs
