/*
 * Generates a complete synthetic bulletin board on disk: system, conference, message, user and
 * file-area records, display screens, and one directory, drop file, settings file and start script
 * per node. Builder does the work: run() checks the options, then calls the writers in a fixed
 * order, while add_node() reads back files written earlier and adds one node to them. Users are
 * made first because messages, memberships and drop files refer to them by index, and the user
 * records are written after the messages because they store counts gathered there. Random choices
 * come from a generator seeded by the options, so adding, dropping or reordering draws changes
 * what follows. Every file goes through Output, and failures surface as exceptions that leave
 * files already written in place.
 */
#include "tools/mkbbs/bbs_builder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "codec/lzss.h"
#include "store/crc32.h"
#include "store/records.h"
#include "tools/mkbbs/sample_text.h"

namespace satchel::mkbbs {

namespace fs = std::filesystem;
using namespace satchel::store;

namespace {

// The BBS's "today": its dates are in the two-digit-year era the system
// was made for.
constexpr Date kToday{1994, 12, 16};
// The caller's previous call; bulletins, news and file-list entries after
// it are new to the caller.
constexpr Date kCallerLastCall{1994, 12, 10};
// Goes with the last-call date into the caller's own record; other users get a time computed from
// their index.
constexpr const char *kCallerLastTime = "14:05";

// The bound also keeps text sizes below 65536, which the 16-bit casts in store_text and the stored
// length field depend on.
constexpr int kMaxText = 30000;           // plain texts stay well below the readers' 40000
constexpr int kMaxCompressed = 17000;     // the packet builder expands up to this many bytes
// Headers are held in memory for this many messages, because a reply must still be able to set
// has_reply in the header it answers.
constexpr std::size_t kReplyWindow = 64;  // replies answer one of the last 64 messages

// write_node spells this name out again in the node's settings and bulletin menu, so a new name
// has to be changed there too.
constexpr const char *kBbsName = "Harbor Lights BBS";
constexpr const char *kSysopName = "HARBOR MASTER";
constexpr const char *kSysopAlias = "Harbormaster";
constexpr const char *kNetwork = "HarborNet";
// The door's start directory, shared by all nodes.
constexpr const char *kStartDir = "SATCHEL";
// Bounds both the node numbers accepted and add_node's search for the lowest existing node.
constexpr int kMaxNode = 999;
// A remote caller's connect rate in the drop file.
constexpr const char *kRemoteRate = "38400";

// Being noreturn, it can end a function that has a result, as in user_record_of, without a return
// statement after it.
[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what); }

// A binary file written in large buffered pieces.
class Output {
 public:
  // Mode "wb" empties a file that exists already. When this throws, no destructor runs, and there
  // is no open stream to release.
  explicit Output(const fs::path &path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      fail("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    // The buffer has to be set before the first read or write on the stream; 1 << 20 is 1 MiB,
    // allocated by the library because the pointer is null.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  // Reached with an open stream when an exception cut the writing short; the result of fclose is
  // ignored here, so normal paths call close() instead.
  ~Output() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  // The object owns its stream, and a copy would close the same one a second time.
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // A size of 0 must skip fwrite, which then returns 0 and would look like a failure.
  void write(const void *data, std::size_t size) {
    if (size != 0 && std::fwrite(data, size, 1, file_) != 1) {
      fail("cannot write " + path_.string());
    }
    written_ += static_cast<std::int64_t>(size);
  }
  // Copies the object's memory straight to the file, so Record has to be a plain type whose layout
  // is exactly the file's layout.
  template <typename Record>
  void record(const Record &r) {
    write(&r, sizeof r);
  }
  void text(std::string_view s) { write(s.data(), s.size()); }
  // Counts bytes handed to write(), including those still in the buffer, which makes it the offset
  // of the next byte; write_messages relies on that for text offsets.
  [[nodiscard]] std::int64_t written() const { return written_; }
  // With so large a buffer, a full disk may show only when fclose flushes, so the result is
  // checked here. Nothing may be written afterwards.
  void close() {
    if (std::fclose(file_) != 0) {
      // fclose gives up the stream even when it fails, so the pointer is cleared before the throw
      // to keep the destructor from closing it again.
      file_ = nullptr;
      fail("cannot write " + path_.string());
    }
    file_ = nullptr;
  }

 private:
  fs::path path_;
  std::FILE *file_ = nullptr;
  std::int64_t written_ = 0;
};

// A DOS text file: every line ends in CR LF.
void write_lines(const fs::path &path, const std::vector<std::string> &lines) {
  // An empty list still creates the file, with no bytes in it; write_node makes CALLERS.LOG that
  // way.
  Output out(path);
  for (const std::string &line : lines) {
    out.text(line);
    out.text("\r\n");
  }
  out.close();
}

// File date and time, as local time (the way DOS stamps files).
void set_stamp(const fs::path &path, Date d, int hour, int minute) {
  // struct tm counts years from 1900 and months from 0, so 16 December 1994 becomes 94, 11, 16.
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // A negative value lets mktime work out whether daylight saving time applied on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // The first entry is the access time and the second the modification time; both get the same
  // stamp.
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    fail("cannot stamp " + path.string());
  }
}

// The BBS's own bytes in the stretches the door does not interpret: a
// recognisable pattern, so that a door that clobbers them is caught.
template <std::size_t N>
void host_bytes(std::uint8_t (&stretch)[N], int seed) {
  // Values run from 0x48 to 0x5E, so none is zero. Seed 1 starts at 0x48 + 31 % 23 = 0x50, and
  // neighbouring seeds give shifted patterns, so bytes moved between records or stretches can be
  // noticed.
  for (std::size_t i = 0; i < N; ++i) {
    stretch[i] = static_cast<std::uint8_t>(0x48 + (static_cast<std::size_t>(seed) * 31 + i) % 23);
  }
}

// Takes minutes since midnight, not negative; 517 gives 08:37, and hours wrap after 23.
std::string hh_mm(int minutes) {
  char s[8];
  std::snprintf(s, sizeof s, "%02d:%02d", (minutes / 60) % 24, minutes % 60);
  return s;
}

// Goes through day numbers, so month and year ends need no special care.
Date days_before(Date d, std::int64_t days) { return date_of_day(day_of_date(d) - days); }

// ---- users ----

struct User {
  std::string name;
  std::string alias;
  std::int16_t security = 10;
};

// One row drives two things that must agree: conference_record copies it into the conference's
// record, and write_messages obeys it when choosing authors, addressees, privacy and network
// fields.
struct ConferenceKind {
  const char *name;
  std::int16_t security;
  std::int16_t post_security;
  bool networked;
  bool restricted;
  bool net_mail;
  bool aliases;
  bool no_private;
  bool no_public;
};

// Conferences cycle through these kinds.
constexpr std::array<ConferenceKind, 6> kKinds = {{
    {"Main Board", 10, 10, false, false, false, true, false, false},
    {"Sysop Lounge", 10, 10, false, true, false, false, false, false},
    {"HarborNet Chat", 20, 20, true, false, false, false, true, false},
    {"HarborNet Mail", 20, 20, true, false, true, false, false, true},
    {"Programming", 20, 30, false, false, false, true, false, false},
    {"Announcements", 10, 250, false, false, false, false, true, false},
}};

struct AreaKind {
  const char *name;
  std::int16_t security;
  bool restricted;
  bool no_scan;
};

constexpr std::array<AreaKind, 4> kAreaKinds = {{
    {"General Utilities", 10, false, false},
    {"Games and Fun", 10, false, false},
    {"Sysop Uploads", 255, true, false},
    {"Old Archive", 10, false, true},
}};

// k counts from 0. With a cycle of 6, conference 1 (k = 0) keeps the bare name and conference 7 (k
// = 6) gets 6 / 6 + 1 = 2, hence "Main Board 2".
std::string numbered(const char *name, int k, int cycle) {
  std::string s = name;
  if (k >= cycle) {
    s += ' ';
    s += std::to_string(k / cycle + 1);
  }
  return s;
}

constexpr std::array<const char *, 12> kCities = {
    "Portsmouth, NH", "Bar Harbor, ME", "Mystic, CT",  "Gloucester, MA", "Newport, RI", "Annapolis, MD",
    "Galveston, TX",  "Monterey, CA",   "Astoria, OR", "Duluth, MN",     "Erie, PA",    "Key West, FL"};

// ---- the builder ----

class Builder {
 public:
  // A length of 400 asks for 20000 slots and is held to 4096; 16000 gives 500. This runs before
  // check_options, so max(1, ...) is what prevents a division by zero. The options are kept by
  // reference and must outlive the builder.
  explicit Builder(const BbsOptions &options) : opt_(options), rng_(options.seed) {
    // Some 8 MB of distinct texts, between 64 and 4096 of them.
    pool_.resize(static_cast<std::size_t>(std::clamp(8000000 / std::max(1, options.length), 64, 4096)));
  }

  // The order matters: make_users fills the tables the writers index, write_messages fills the
  // message and waiting counts, and write_users stores those counts.
  BbsSummary run() {
    check_options();
    make_directories();
    make_users();
    write_system();
    write_conferences();
    for (int c = 1; c <= opt_.conferences; ++c) {
      write_messages(c);
    }
    write_attachment();
    write_file_areas();
    write_users();
    write_display_files();
    // caller_ is an index from 0, while record numbers in USERS.DAT start at 1, hence the + 1.
    for (int n = opt_.node; n < opt_.node + opt_.nodes; ++n) {
      write_node(n, users_[static_cast<std::size_t>(caller_)], caller_ + 1);
    }
    summary_.caller = users_[static_cast<std::size_t>(caller_)].name;
    summary_.caller_recno = caller_ + 1;
    return finish();
  }

  // One more node on a BBS this tool made: the same caller as on its lowest
  // node, the packet ID and limits of that node's SATCH<n>.CFG.
  BbsSummary add_node() {
    // Does not go through check_options, which would refuse a directory that already holds files;
    // only the line options are checked again.
    if (!opt_.shared_start_dir) fail("a node is added to the shared start directory");
    check_line_options();
    root_ = host_root();
    start_dir_ = root_ / kStartDir;
    // Stays 0 when no settings file is found, which is why 0 counts as a failure below.
    int lowest = 0;
    for (int n = 1; n <= kMaxNode && lowest == 0; ++n) {
      if (fs::exists(start_dir_ / ("SATCH" + std::to_string(n) + ".CFG"))) {
        lowest = n;
      }
    }
    if (!fs::is_regular_file(root_ / "MWORK" / "USERS.DAT") || lowest == 0) {
      fail(root_.string() + " holds no BBS made by mkbbs (MWORK/USERS.DAT and " + kStartDir +
           "/SATCH<n>.CFG)");
    }
    const std::string node = std::to_string(opt_.node);
    // Either the settings file or the directory is enough to refuse, so an existing node is not
    // overwritten.
    for (const fs::path &taken : {start_dir_ / ("SATCH" + node + ".CFG"), root_ / ("NODE" + node)}) {
      if (fs::exists(taken)) fail("node " + node + " exists already: " + taken.string());
    }
    const std::vector<std::string> config =
        read_lines(start_dir_ / ("SATCH" + std::to_string(lowest) + ".CFG"));
    const std::vector<std::string> drop = read_lines(fs::path(config.at(6)) / "HARBOR.SYS");
    packet_id_ = config.at(7);
    User caller;
    caller.name = drop.at(1);
    caller.security = static_cast<std::int16_t>(std::stoi(drop.at(3)));
    caller.alias = drop.at(18);
    // HARBOR.SYS does not carry the record number, so it is looked up by name.
    const int recno = user_record_of(caller.name);
    summary_.main_dir = root_.string();
    summary_.caller = caller.name;
    summary_.caller_recno = recno;
    write_node(opt_.node, caller, recno);
    return finish();
  }

 private:
  // Both bounds are included.
  static bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

  // What a node is made of: its number, its line, the program its script runs.
  void check_line_options() const {
    if (!in(opt_.node, 1, kMaxNode)) fail("node must be 1 to 999");
    // Keeps the last number within the limit: starting at node 998, at most 2 nodes fit. The node
    // check above must come first for this range to make sense.
    if (!in(opt_.nodes, 1, kMaxNode - opt_.node + 1))
      fail("nodes must be 1 to " + std::to_string(kMaxNode - opt_.node + 1));
    // -1 stands for no DOOR32.SYS at all; from 0 upwards the value is the descriptor written into
    // it.
    if (!in(opt_.door32_handle, -1, 999999)) fail("DOOR32.SYS handle must be 0 to 999999");
    if (opt_.remote && opt_.door32_handle >= 0)
      fail("a node's caller is on COM1 (remote) or on DOOR32.SYS's handle, not both");
    if (opt_.satchel_program.empty()) fail("no door program for the door scripts");
    // Without the shared directory, the start directory is that of the first node, which has no
    // place for the others.
    if (opt_.nodes > 1 && !opt_.shared_start_dir) fail("several nodes need the shared start directory");
    if (opt_.out.empty()) fail("no output directory");
  }

  // The output directory as an absolute path without a trailing slash.
  fs::path host_root() const {
    // Normalising works on the text alone, so the directory need not exist yet. It may leave a
    // trailing slash, which the loop strips, though a bare "/" is kept.
    std::string root = fs::absolute(opt_.out).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') {
      root.pop_back();
    }
    // Directory lines of SATCH<node>.CFG hold 80 characters, and the work
    // directory formed from the start directory as well.
    if (root.size() > 60) fail("output directory path longer than 60 characters: " + root);
    return root;
  }

  void check_options() {
    // Record numbers are stored as signed 16-bit values in the user indexes, and 32767 is the
    // largest that fits.
    if (!in(opt_.users, 1, 32767)) fail("users must be 1 to 32767");
    // Conference numbers have four digits in the file names, so 9999 is the last that keeps the
    // M0001.PTR form.
    if (!in(opt_.conferences, 0, 9999)) fail("conferences must be 0 to 9999");
    if (!in(opt_.messages, 0, 2000000)) fail("messages must be 0 to 2000000");
    if (!in(opt_.length, 1, 16000)) fail("length must be 1 to 16000");
    // List names have two digits for the area, AREA01.LST to AREA99.LST.
    if (!in(opt_.file_areas, 0, 99)) fail("file areas must be 0 to 99");
    if (opt_.packet_id.empty() || opt_.packet_id.size() > 8) fail("packet ID must be 1 to 8 characters");
    check_line_options();
    root_ = host_root();
    // A directory that exists but is empty is accepted; anything in it stops the build before a
    // file is touched.
    if (fs::exists(root_) && !fs::is_empty(root_)) fail(root_.string() + " exists and is not empty");
    packet_id_ = opt_.packet_id;
  }

  void make_directories() {
    for (const char *dir : {"MWORK", "DISPLAY", "FILES", "LOCAL"}) {
      fs::create_directories(root_ / dir);
    }
    // In the unshared layout the node's own directory doubles as the start directory, so its
    // settings file and script land beside its drop file.
    start_dir_ = opt_.shared_start_dir ? root_ / kStartDir : root_ / ("NODE" + std::to_string(opt_.node));
    fs::create_directories(start_dir_);
    summary_.main_dir = root_.string();
  }

  // front() needs at least one node: run() has checked that nodes is 1 or more, and add_node() has
  // just written one. The top-level paths are those of the first node made.
  BbsSummary finish() {
    summary_.start_dir = start_dir_.string();
    summary_.node_dir = summary_.nodes.front().node_dir;
    summary_.config_file = summary_.nodes.front().config_file;
    return summary_;
  }

  // Lines of a CR LF text file this tool wrote.
  static std::vector<std::string> read_lines(const fs::path &path) {
    // Every carriage return is dropped and each line feed opens a new string, so a file that ends
    // in CR LF yields one empty string at the end: "a", "b" and "" for two lines.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail("cannot read " + path.string() + ": " + std::strerror(errno));
    std::vector<std::string> lines(1);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
      if (c == '\n') {
        lines.emplace_back();
      } else if (c != '\r') {
        lines.back() += static_cast<char>(c);
      }
    }
    std::fclose(file);
    return lines;
  }

  // The 1-based USERS.DAT record of `name`.
  int user_record_of(const std::string &name) const {
    // Reads the records in file order, so the count of reads is the record number. unique() has
    // kept names distinct, so the first match is the right one; a missing name throws.
    std::FILE *file = std::fopen((root_ / "MWORK" / "USERS.DAT").c_str(), "rb");
    if (file == nullptr) fail("cannot read USERS.DAT: " + std::string(std::strerror(errno)));
    UserRecord u{};
    for (int recno = 1; std::fread(&u, sizeof u, 1, file) == 1; ++recno) {
      if (get_text(u.name) == name) {
        std::fclose(file);
        return recno;
      }
    }
    std::fclose(file);
    fail("the caller " + name + " of the drop file is not in USERS.DAT");
  }

  // Names and aliases whose CRCs are distinct from one another and from
  // "All" and "@user@", so that every lookup by CRC finds its own user.
  std::string unique(std::string text, std::size_t limit) {
    // Also registers the accepted text's CRC. On a clash, the base is cut to leave room for a
    // blank and a letter: with a limit of 25, at most 23 characters stay, and "BOB" becomes "BOB
    // A", then "BOB B".
    char suffix = 'A';
    std::string base = text;
    while (!crcs_.insert(crc32_string(text.c_str())).second) {
      text = base.substr(0, limit - 2) + ' ' + suffix++;
    }
    return text;
  }

  void make_users() {
    crcs_.insert(crc32_string("All"));
    crcs_.insert(crc32_string("@user@"));
    users_.reserve(static_cast<std::size_t>(opt_.users));
    // The sysop has to be index 0: is_member, pick_user, write_system and the author choice in
    // write_messages all take user 0 for him.
    users_.push_back({unique(kSysopName, 25), unique(kSysopAlias, 25), 255});
    for (int i = 1; i < opt_.users; ++i) {
      User u;
      u.name = unique(user_name(i - 1), 25);
      u.alias = unique(user_alias(i - 1), 25);
      // The caller at index 1 gets a fixed 50, without a random draw; the rest get multiples of 10
      // from 10 to 100.
      u.security = static_cast<std::int16_t>(i == 1 ? 50 : 10 + 10 * rng_.below(10));
      users_.push_back(u);
    }
    // On a board with a single user, the sysop is also the caller.
    caller_ = opt_.users > 1 ? 1 : 0;
    messages_of_.assign(users_.size(), 0);
    // A flat table with one row per user: user u in conference c is at u * conferences + c - 1, so
    // with 4 conferences, user 2 in conference 3 is at 10.
    waiting_.assign(users_.size() * static_cast<std::size_t>(opt_.conferences), 0);
  }

  // Uses no random numbers, so pick_user and write_users get the same answer for the same pair.
  // Beyond the sysop and the caller, one user in five belongs: for seed 2, user 4 does (28 + 2 =
  // 30) and user 3 does not (23).
  bool is_member(std::size_t user, int seed) const {
    return user == 0 || user == static_cast<std::size_t>(caller_) ||
           (user * 7 + static_cast<std::size_t>(seed)) % 5 == 0;
  }

  void write_system() {
    SystemRecord sys{};
    set_text(sys.bbs_name, kBbsName);
    // Taken from the user table rather than the constant, so that it matches the sysop's record in
    // USERS.DAT.
    set_text(sys.sysop_name, users_[0].name);
    set_text(sys.start_date, "01-15-92");
    sys.calls_today = 7;
    sys.msgs_today = 0;
    sys.uploads_today = 2;
    sys.downloads_today = 5;
    sys.private_read_security = 250;
    sys.total_calls = 12345;
    sys.phone_style = 1;
    sys.aliases_enabled = opt_.aliases ? 1 : 0;
    sys.atcode_security = 100;
    host_bytes(sys.reserved_105, 1);
    host_bytes(sys.reserved_113, 2);
    host_bytes(sys.reserved_127, 3);
    host_bytes(sys.reserved_159, 4);
    host_bytes(sys.reserved_177, 5);
    Output out(root_ / "SYSDAT1.DAT");
    out.record(sys);
    out.close();
  }

  // c counts from 1; 7 is back at the first kind. A value of 0 would give a negative index.
  const ConferenceKind &kind_of(int c) const { return kKinds[static_cast<std::size_t>((c - 1) % 6)]; }

  ConferenceRecord conference_record(int c) const {
    const ConferenceKind &k = kind_of(c);
    ConferenceRecord r{};
    r.security = k.security;
    r.networked = k.networked ? 1 : 0;
    r.restricted = k.restricted ? 1 : 0;
    r.net_mail = k.net_mail ? 1 : 0;
    r.aliases = k.aliases ? 1 : 0;
    r.post_security = k.post_security;
    r.no_private = k.no_private ? 1 : 0;
    r.no_public = k.no_public ? 1 : 0;
    set_text(r.name, numbered(k.name, c - 1, 6));
    set_text(r.network_name, k.networked ? kNetwork : "");
    // Every conference gets messages numbered 1 to this value without gaps, since deleted ones
    // keep their records, so the count is also the highest number.
    r.high_msg = opt_.messages;
    host_bytes(r.reserved_4, c);
    host_bytes(r.reserved_108, c + 1);
    return r;
  }

  // No conference number is set in the records, so their place in the file identifies them and
  // they must be written in order.
  void write_conferences() {
    Output out(root_ / "MWORK" / "MCONF.DAT");
    for (int c = 1; c <= opt_.conferences; ++c) {
      out.record(conference_record(c));
    }
    out.close();
  }

  std::string conference_file(int c, const char *ext) const {
    char name[32];
    std::snprintf(name, sizeof name, "M%04d.%s", c, ext);
    return (root_ / "MWORK" / name).string();
  }

  // A user who may be in conference c: in a restricted one, a member.
  std::size_t pick_user(int c) {
    // Ten draws in a hundred give the sysop and fifteen the caller, so both have plenty of mail;
    // the rest fall on anybody. The loop ends because those two are members everywhere.
    for (;;) {
      std::size_t u;
      const int roll = rng_.below(100);
      if (roll < 10) {
        u = 0;
      } else if (roll < 25) {
        u = static_cast<std::size_t>(caller_);
      } else {
        u = static_cast<std::size_t>(rng_.below(static_cast<int>(users_.size())));
      }
      if (!kind_of(c).restricted || is_member(u, c)) {
        return u;
      }
    }
  }

  // A message whose text is already on disk but whose header and index entry wait for possible
  // replies. author is the real user even when the header shows an alias, so a reply still counts
  // for the right person.
  struct Pending {
    MessageHeader header;
    MessageIndexEntry entry;
    int addressee;  // user index, -1 for All / @user@
    int author;
  };

  // Writes one conference as three files that match by message order: headers in PTR, CRC entries
  // in IDX and texts in TXT. Texts go out at once; headers and index entries follow when they
  // leave the window, oldest first, so the files stay in number order.
  void write_messages(int c) {
    const ConferenceKind &kind = kind_of(c);
    Output ptr(conference_file(c, "PTR"));
    Output idx(conference_file(c, "IDX"));
    Output txt(conference_file(c, "TXT"));
    std::deque<Pending> window;
    const int span = std::max(1, std::min(90, opt_.messages));  // days the messages cover

    // Once the header leaves the window it is final. A message counts as waiting for its addressee
    // unless it is received or deleted; messages to All or @user@ have no addressee to count for.
    auto flush_one = [&] {
      const Pending &p = window.front();
      ptr.record(p.header);
      idx.record(p.entry);
      if (p.addressee >= 0 && p.header.received == 0 && p.header.deleted == 0) {
        ++waiting_[static_cast<std::size_t>(p.addressee) * static_cast<std::size_t>(opt_.conferences) +
                   static_cast<std::size_t>(c - 1)];
      }
      window.pop_front();
    };

    for (int n = 1; n <= opt_.messages; ++n) {
      Pending p{};
      MessageHeader &h = p.header;
      // The main board opens with the sysop's welcome to everybody.
      const bool welcome = c == 1 && n == 1;
      // A posting level of 250 or more leaves the sysop as the only author, as in "Announcements".
      const std::size_t author = (welcome || kind.post_security >= 250) ? 0 : pick_user(c);
      p.author = static_cast<int>(author);
      const bool use_alias = !welcome && opt_.aliases && kind.aliases && rng_.percent(15);
      const std::string from = use_alias ? users_[author].alias : users_[author].name;

      std::string to = "All";
      p.addressee = -1;
      std::string subject = subject_line(rng_);
      std::int32_t reply_to = 0;
      const bool reply = !window.empty() && rng_.percent(25);
      if (welcome) {
        subject = "Welcome aboard";
      } else if (reply) {
        // The reference is good only while the window is unchanged, and the new message is pushed
        // later, after its last use.
        Pending &target = window[static_cast<std::size_t>(rng_.below(static_cast<int>(window.size())))];
        target.header.has_reply = 1;
        reply_to = target.header.number;
        // Copies the name as shown, so a reply to a message written under an alias is addressed to
        // the alias, while addressee holds the user behind it.
        to = std::string(get_text(target.header.from));
        p.addressee = target.author;
        // The subject is cut to 25 characters after the prefix is added. One that starts with "Re:
        // " already is kept as it is, so prefixes do not pile up along a chain of replies.
        subject = ("Re: " + std::string(get_text(target.header.subject))).substr(0, 25);
        if (get_text(target.header.subject).starts_with("Re: ")) {
          subject = std::string(get_text(target.header.subject));
        }
      } else if (kind.net_mail || rng_.percent(50)) {
        const std::size_t u = pick_user(c);
        p.addressee = static_cast<int>(u);
        to = users_[u].name;
      } else if (c == 1 && rng_.percent(4)) {
        to = "@user@";  // addressed to whoever reads it
      }

      bool is_private = false;
      // A private message needs a particular addressee, so mail to All or @user@ stays public
      // here.
      if (p.addressee >= 0 && !kind.no_private) {
        is_private = kind.net_mail || kind.no_public || rng_.percent(15);
      }
      if (kind.no_public && !is_private) {  // nothing public may stand here
        const std::size_t u = pick_user(c);
        p.addressee = static_cast<int>(u);
        to = users_[u].name;
        is_private = true;
      }

      // Spreads the messages evenly and ends today. With 25 messages, the first is 24 * 25 / 25 =
      // 24 days old; with 50000, span is 90 and the first is 49999 * 90 / 50000 = 89 days old.
      const Date day = days_before(
          kToday, static_cast<std::int64_t>(opt_.messages - n) * span / std::max(1, opt_.messages));
      // Times fall between 08:00 and 19:59: message 1 gets 480 + 37 = 517 minutes, 08:37. They
      // jump about within a day, so only the number gives the order.
      set_header_stamp(h, mm_dd_yy(day), hh_mm(8 * 60 + (n * 37) % 720));
      set_text(h.from, from);
      set_text(h.to, to);
      set_text(h.subject, subject);
      h.net_flag = kind.networked ? 1 : 0;
      h.private_ = is_private ? 1 : 0;
      h.received = (p.addressee >= 0 && rng_.percent(40)) ? 1 : 0;
      h.deleted = rng_.percent(2) ? 1 : 0;
      h.reserved_128 = 0;
      if (kind.net_mail) {
        h.orig_zone = 1;
        h.orig_net = static_cast<std::int16_t>(200 + rng_.below(100));
        h.orig_node = static_cast<std::int16_t>(1 + rng_.below(99));
        h.orig_point = static_cast<std::int16_t>(rng_.below(3));
      }
      h.number = n;
      h.reply_to = reply_to;
      // write_attachment creates this file under the matching condition, at least one conference
      // and three messages; the two must change together.
      if (c == 1 && n == 3) {
        set_text(h.attachment, "ATTACH.TXT");
      }

      // The last message of the last conference gets a text of no bytes. It is made undeleted, and
      // public to All where the conference allows it, so that it is not hidden by its flags; `to`
      // changes as well because the index CRC is taken from it below.
      const bool empty = opt_.empty_last && c == opt_.conferences && n == opt_.messages;
      if (empty) {
        h.deleted = 0;
        if (!kind.no_public) {
          to = "All";
          set_text(h.to, to);
          p.addressee = -1;
          h.private_ = 0;
          h.received = 0;
        }
      }
      // A slot is drawn even when the empty text replaces it, so the option does not shift later
      // random draws. The NUL bytes are added as single characters because a string literal would
      // be cut at the first one. The greeting takes 35 bytes, within the 40 held back from the
      // limit.
      const StoredText &drawn =
          welcome ? store_text(std::string("Welcome @FIRST@, to @BOARDNAME@!") + '\0' + ' ' + '\0' +
                                   message_text(rng_, opt_.length, kMaxText - 40),
                               true, welcome_text_)
                  : pool_text(rng_.below(static_cast<int>(pool_.size())));
      const StoredText &stored = empty ? empty_text_ : drawn;
      StoredTextHeader head{};
      const std::size_t length = stored.bytes.size();
      const auto *data = stored.bytes.data();
      head.kind = stored.kind;
      if (stored.kind == kTextLzss) {
        ++summary_.compressed;
      }
      head.length = static_cast<std::uint16_t>(length);
      // Offsets are signed 32-bit numbers, so the end of this text must not pass 2147483647. The 4
      // counts the small header in front of each text.
      if (txt.written() + 4 + static_cast<std::int64_t>(length) > 0x7FFFFFFF) {
        fail("conference text file would pass 2 GB");
      }
      // Must be read before the header is written, because the offset points at that header and
      // not at the text behind it.
      h.text_offset = static_cast<std::int32_t>(txt.written());
      txt.record(head);
      txt.write(data, length);
      summary_.text_bytes += 4 + static_cast<std::int64_t>(length);

      // Computed late, after the empty-message case may have changed the addressee. Aliases are
      // hashed as shown, so they are found through ALIAS.IDX.
      p.entry.from_crc = crc32_string(from.c_str());
      p.entry.to_crc = crc32_string(to.c_str());
      p.entry.number = n;
      p.entry.reply_to = reply_to;
      ++messages_of_[author];  // by name, or through ALIAS.IDX for an alias
      window.push_back(p);
      // The 65th message pushes out the oldest, so each new one sees at most 64 before it.
      if (window.size() > kReplyWindow) {
        flush_one();
      }
      ++summary_.messages;
    }
    while (!window.empty()) {
      flush_one();
    }
    ptr.close();
    idx.close();
    txt.close();
  }

  // A text as it is stored: LZSS-compressed when asked and when that is
  // shorter (and short enough for the packet builder to expand), else
  // plain.
  struct StoredText {
    std::string bytes;
    std::uint16_t kind = kTextPlain;
  };

  // Fills `into` and returns it, so the result lives as long as the caller's object. The text must
  // stay below 65536 bytes because its size is passed to the codec in 16 bits.
  const StoredText &store_text(const std::string &text, bool compress, StoredText &into) {
    into.bytes = text;
    into.kind = kTextPlain;
    if (compress) {
      std::string packed(codec::lzss_compress_bound(static_cast<std::uint16_t>(text.size())), '\0');
      const std::int32_t n = codec::lzss_compress(
          reinterpret_cast<const std::uint8_t *>(text.data()), static_cast<std::uint16_t>(text.size()),
          reinterpret_cast<std::uint8_t *>(packed.data()), work_.data());
      // Both tests must pass: a text of 20000 bytes packed to 9000 is stored compressed, but
      // packed to 18000 it stays plain, although that is shorter.
      if (n < static_cast<std::int32_t>(text.size()) && n <= kMaxCompressed) {
        packed.resize(static_cast<std::size_t>(n));
        into.bytes = std::move(packed);
        into.kind = kTextLzss;
      }
    }
    return into;
  }

  // Message texts come from a pool, each made (and compressed) once, the
  // first time a message draws it: a million messages cost a few thousand
  // compressions. A slot's text depends only on the seed and the slot, not
  // on the order slots are drawn in.
  const StoredText &pool_text(int slot) {
    // An empty slot means not made yet, so a finished text must have at least one byte or it would
    // be made again on each draw.
    StoredText &t = pool_[static_cast<std::size_t>(slot)];
    if (t.bytes.empty()) {
      // Each slot has its own generator, and the arithmetic may wrap around, which is well defined
      // for unsigned numbers. The choice to compress is drawn from it as well, so it belongs to
      // the slot too.
      Rng rng(opt_.seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(slot) + 1);
      const std::string text = message_text(rng, opt_.length, kMaxText);
      store_text(text, rng.percent(70), t);
    }
    return t;
  }

  void write_attachment() {
    if (opt_.conferences >= 1 && opt_.messages >= 3) {
      write_lines(root_ / "MWORK" / "ATTACH.TXT", {"This file travels with message 3 of the Main Board.",
                                                   "It stands for a file a caller attached to a message."});
    }
  }

  std::string area_list(int k) const {
    char name[32];
    std::snprintf(name, sizeof name, "AREA%02d.LST", k);
    return (root_ / "FILES" / name).string();
  }

  // A file list: 78-byte records, 76 characters and CR LF; an entry's
  // first line has the date in columns 25-32, continuation lines start
  // with a blank.
  void write_file_list(int k) {
    static constexpr std::array<const char *, 16> kFiles = {
        "QMODEM", "PKZ204G", "TELIX", "ARJ241", "LHA213",  "DOOM", "WOLF3D",  "SCORCH",
        "TDRAW",  "THEDRAW", "FDOOR", "QWKRDR", "BLUEWAV", "SLMR", "OFFLINE", "NETMAIL"};
    static constexpr std::array<const char *, 8> kWhat = {"terminal program", "archiver",    "game",
                                                          "ANSI editor",      "mail reader", "door",
                                                          "utility",          "text viewer"};
    Output out(area_list(k));
    // Gives 6 to 15 entries. Dates start about 45 days back and move on by at least 3 days an
    // entry, while the random part is at most 2, so they rise down the list and the newest is
    // still at least one day before today.
    const int entries = 6 + rng_.below(10);
    for (int e = 0; e < entries; ++e) {
      const Date d = days_before(kToday, 45 - (45 * e) / entries - rng_.below(3));
      char name[16];
      // Each area starts at a different place in the names, area 1 at index 5 with DOOM.ZIP. With
      // at most 15 entries and 16 names, none repeats within a list.
      std::snprintf(name, sizeof name, "%.8s.ZIP", kFiles[static_cast<std::size_t>((k * 5 + e) % 16)]);
      char line[96];
      // The widths produce the fixed columns: 12 + 1 + 8 + 3 = 24 characters come before the date,
      // and a blank and 43 characters after it fill the line to 76.
      std::snprintf(
          line, sizeof line, "%-12s %8d   %s %-43.43s", name, 10000 + rng_.below(900000), mm_dd_yy(d).c_str(),
          (std::string("The ") + kWhat[static_cast<std::size_t>(rng_.below(8))] + " everybody asks for")
              .c_str());
      list_record(out, line);
      const int more = rng_.below(3);
      for (int m = 0; m < more; ++m) {
        // 33 blanks put the bar in column 34, under the start of the description.
        std::snprintf(line, sizeof line, "%33s| %s", "",
                      m == 0 ? "Uploaded by a caller of the harbor." : "Works with any modem.");
        list_record(out, line);
      }
    }
    out.close();
  }

  // Shorter lines are padded with blanks and longer ones cut at 76, so every record is exactly 78
  // bytes and no terminating NUL is written.
  static void list_record(Output &out, const char *line) {
    char rec[78];
    std::memset(rec, ' ', 76);
    std::memcpy(rec, line, std::min<std::size_t>(std::strlen(line), 76));
    rec[76] = '\r';
    rec[77] = '\n';
    out.write(rec, sizeof rec);
  }

  void write_file_areas() {
    Output out(root_ / "MWORK" / "FAREA.DAT");
    for (int k = 1; k <= opt_.file_areas; ++k) {
      const AreaKind &kind = kAreaKinds[static_cast<std::size_t>((k - 1) % 4)];
      FileAreaRecord a{};
      a.security = kind.security;
      a.restricted = kind.restricted ? 1 : 0;
      set_text(a.name, numbered(kind.name, k - 1, 4));
      set_text(a.list_path, area_list(k));
      a.no_scan = kind.no_scan ? 1 : 0;
      host_bytes(a.reserved_2, k);
      host_bytes(a.reserved_373, k + 2);
      out.record(a);
      write_file_list(k);
    }
    out.close();
  }

  // USERS.DAT and USERS.SUP run in parallel. Each user's part of USERS.SUP holds one entry per
  // conference, then one membership value per file area, so all parts have the same size and their
  // order must follow the user records.
  void write_users() {
    const auto confs = static_cast<std::size_t>(opt_.conferences);
    Output dat(root_ / "MWORK" / "USERS.DAT");
    Output sup(root_ / "MWORK" / "USERS.SUP");
    std::vector<UserIndexEntry> by_name;
    std::vector<UserIndexEntry> by_alias;
    for (std::size_t i = 0; i < users_.size(); ++i) {
      const User &u = users_[i];
      const bool caller = i == static_cast<std::size_t>(caller_);
      UserRecord r{};
      set_text(r.name, u.name);
      set_text(r.city, kCities[i % kCities.size()]);
      char phone[16];
      std::snprintf(phone, sizeof phone, "555-%03d-%04d", static_cast<int>(100 + i % 900),
                    static_cast<int>((i * 37) % 10000));
      set_text(r.phone, phone);
      // Days stop at 28, so every combination is a real date: user 1 was born on 2 February 1951.
      set_text(r.birth_date, mm_dd_yy({1950 + static_cast<int>(i % 40), 1 + static_cast<int>(i % 12),
                                       1 + static_cast<int>(i % 28)}));
      set_text(r.first_date, mm_dd_yy(days_before(kToday, 200 + static_cast<std::int64_t>(i % 500))));
      const Date last = caller ? kCallerLastCall : days_before(kToday, 1 + static_cast<std::int64_t>(i % 30));
      set_text(r.last_date, mm_dd_yy(last));
      set_text(r.last_time, caller ? kCallerLastTime : hh_mm(static_cast<int>((i * 97) % 1440)));
      set_text(r.file_check_date, mm_dd_yy(last));
      r.security = u.security;
      r.calls = static_cast<std::int16_t>(1 + (i * 13) % 400);
      r.protocol = 0;  // ask each time
      r.calls_today = static_cast<std::int16_t>(i % 3);
      r.show_welcome = 1;
      r.show_goodbye = 1;
      r.get_bulletins = 1;
      r.get_new_files = 1;
      r.get_newsletter = 1;
      r.netstatus = i == 0 ? 1 : 0;
      r.uploads = static_cast<std::int32_t>(i % 17);
      r.downloads = static_cast<std::int32_t>((i * 3) % 50);
      r.k_uploaded = r.uploads * 213;
      r.k_downloaded = r.downloads * 187;
      r.messages = messages_of_[i];
      set_text(r.subscription_date, i % 4 == 0 ? "12-31-95" : "");
      set_text(r.alias, u.alias);
      r.archiver = 0;  // ZIP
      r.goodbye_after_upload = 0;
      host_bytes(r.reserved_137, static_cast<int>(i));
      host_bytes(r.reserved_145, static_cast<int>(i) + 1);
      host_bytes(r.reserved_185, static_cast<int>(i) + 2);
      host_bytes(r.reserved_241, static_cast<int>(i) + 3);
      dat.record(r);

      for (std::size_t c = 1; c <= confs; ++c) {
        const ConferenceKind &kind = kind_of(static_cast<int>(c));
        UserConfEntry e{};
        if (caller) {
          // The caller's state is fixed rather than random, so test runs know it: half of each
          // conference is read, 12 of 25 messages for example. In conferences only the sysop can
          // post to, the other queue mode is set.
          set_queue_mode(e, kind.post_security >= 250 ? QueueMode::all_and_yours : QueueMode::all);
          e.last_read = opt_.messages / 2;
        } else {
          set_queue_mode(e, static_cast<QueueMode>(rng_.below(4)));  // any of the four
          e.last_read = rng_.between(0, opt_.messages);
        }
        e.member = is_member(i, static_cast<int>(c)) ? 1 : 0;
        // The count is held to 32767 so that it fits the signed 16-bit field instead of wrapping
        // to a negative number.
        e.waiting = static_cast<std::int16_t>(std::min(32767, waiting_[i * confs + c - 1]));
        sup.record(e);
      }
      for (int k = 1; k <= opt_.file_areas; ++k) {
        const I16 member = static_cast<std::int16_t>(is_member(i, 100 + k) ? 1 : 0);
        sup.record(member);
      }

      // The same entry is pushed twice with only the CRC changed, so name and alias lead to the
      // same record number, counted from 1.
      UserIndexEntry e{};
      e.recno = static_cast<std::int16_t>(i + 1);
      e.crc = crc32_string(u.name.c_str());
      by_name.push_back(e);
      e.crc = crc32_string(u.alias.c_str());
      by_alias.push_back(e);
    }
    dat.close();
    sup.close();
    write_index("USERS.IDX", by_name);
    if (opt_.aliases) {
      write_index("ALIAS.IDX", by_alias);
    }
  }

  // Sorts the caller's vector in place, by ascending CRC, so a reader can search by halving. The
  // CRCs are distinct, so the order is fully determined.
  void write_index(const char *name, std::vector<UserIndexEntry> &index) {
    std::sort(index.begin(), index.end(),
              [](const UserIndexEntry &a, const UserIndexEntry &b) { return a.crc.get() < b.crc.get(); });
    Output out(root_ / "MWORK" / name);
    out.write(index.data(), index.size() * sizeof(UserIndexEntry));
    out.close();
  }

  // A screen as a plain .BBS and an .ANS with colour sequences.
  void write_screen(const std::string &base, const std::string &title, const std::vector<std::string> &body,
                    Date stamp, int hour, int minute) {
    std::vector<std::string> plain;
    std::vector<std::string> ansi;
    // Four characters longer than the title and at most 79, so it does not fill an 80-column line.
    // Codes such as @BOARDNAME@ count at their written length.
    const std::string rule(std::min<std::size_t>(title.size() + 4, 79), '=');
    plain.push_back(rule);
    plain.push_back("  " + title);
    plain.push_back(rule);
    ansi.push_back("\x1b[0;1;36m" + rule);
    ansi.push_back("\x1b[1;33m  " + title);
    ansi.push_back("\x1b[1;36m" + rule + "\x1b[0;37m");
    for (const std::string &line : body) {
      plain.push_back(line);
      ansi.push_back(line);
    }
    // Goes on the last line, so no colour set by the screen lasts beyond it.
    ansi.back() += "\x1b[0m";
    const fs::path bbs = root_ / "DISPLAY" / (base + ".BBS");
    const fs::path ans = root_ / "DISPLAY" / (base + ".ANS");
    write_lines(bbs, plain);
    write_lines(ans, ansi);
    // Stamping has to follow the writing, which would set the modification time to now.
    set_stamp(bbs, stamp, hour, minute);
    set_stamp(ans, stamp, hour, minute);
  }

  void write_display_files() {
    // The stamps fall on both sides of the caller's last call on 10 December: BULLET2, BULLET3,
    // DRBULL2 and BBSNEWS are newer, BULLET1 and DRBULL1 older. Moving a date across that day
    // changes what counts as new.
    write_screen("LOGON1", "Welcome to @BOARDNAME@",
                 {"Hello @USER@, this is call number @CALLS@ for you.",
                  "You were last on @LASTDATEON@ at @LASTTIMEON@.", "Today is @SYSTEMDATE@, @SYSTEMTIME@.",
                  "@X1EEnjoy your stay!@X07"},
                 {1994, 11, 1}, 10, 0);
    write_screen("GOODBYE", "Fair winds, @FIRST@!",
                 {"Thank you for calling @BOARDNAME@.", "Your sysop, @SYSOPNAME@"}, {1994, 11, 1}, 10, 0);
    write_screen("BBSNEWS", "Harbor News",
                 {"The board has @TOTALUSERS@ users and @TOTALCONFERENCES@ conferences.",
                  "@MESSAGESTODAY@ messages were entered today."},
                 kToday, 8, 0);
    write_screen("BULLET1", "General News", {"The new 28800 modem line is up and running."}, {1994, 11, 20},
                 9, 30);
    write_screen("BULLET2", "Rules of the Board", {"1. Be kind to one another.", "2. No pirated software."},
                 {1994, 12, 15}, 11, 0);
    write_screen("BULLET3", "Sysop Notes", {"Backups run every night at 04:00."}, {1994, 12, 14}, 22, 15);
    write_screen("DRBULL1", "Door Game Scores", {"Top trader: @SYSOPNAME@ with 1,000,000 credits."},
                 {1994, 11, 25}, 18, 0);
    write_screen("DRBULL2", "New Doors", {"Satchel, the QWK mail door, is now on the menu."}, {1994, 12, 12},
                 7, 45);
  }

  // A node: its directory NODE<n> with NWORK (DOORS.TMP, the bulletin and
  // protocol menus, the callers log), the drop file describing `caller` on
  // the line the options name, and in the shared start directory the node's
  // SATCH<n>.CFG and its door script.
  void write_node(int number, const User &caller, int caller_recno) {
    const fs::path node_dir = root_ / ("NODE" + std::to_string(number));
    const fs::path nwork = node_dir / "NWORK";
    const std::string node = std::to_string(number);
    fs::create_directories(nwork);

    DoorReturnRecord doors{};
    host_bytes(doors.reserved_0, number);
    host_bytes(doors.reserved_36, number + 1);
    doors.logoff = 0;
    Output out(nwork / "DOORS.TMP");
    out.record(doors);
    out.close();

    // After the heading, the lines name the screens BULLET1 to BULLET3 in order, so this list and
    // write_display_files must be changed together.
    write_lines(nwork / "BULLETIN.MNU",
                {"Harbor Lights Bulletins", "General News", "Rules of the Board,10", "Sysop Notes,255"});
    write_lines(nwork / "DOORBULL.MNU", {"Door Bulletins", "Door Game Scores", "New Doors,20"});
    // One external protocol, run through the command interpreter with the
    // port, the rate and the file (or EBATCH.DAT) as arguments.
    write_lines(nwork / "EXTPROT.MNU", {"E,External Zmodem,EZSEND,EZRECV,Y,N"});
    // The tr removes carriage returns, which would otherwise become part of the file names. The
    // substitution is left unquoted so that several names become several arguments.
    write_script(node_dir / "EZSEND",
                 "# Sends the files named in the batch file with Zmodem.\n"
                 "exec sz $(tr -d '\\r' < \"$3\")\n");
    write_script(node_dir / "EZRECV",
                 "# Receives a file with Zmodem into the current directory.\n"
                 "exec rz\n");
    write_lines(nwork / "CALLERS.LOG", {});

    // The BBS's own drop file: a local call (port 0, rate 0), or a caller
    // on COM1 at a rate the line does not limit.
    write_lines(node_dir / "HARBOR.SYS",
                {"HARBOR", caller.name, "PORTSMOUTH, NH", std::to_string(caller.security), "0", "Y", "60",
                 "555-100-0037", "0", "0", node, opt_.remote ? "1" : "0", opt_.remote ? kRemoteRate : "0",
                 "0", "0", "N", "0", "0", caller.alias});

    // The drop file of today's BBSes: a telnet caller whose connection the
    // door inherits as a descriptor, at no particular rate.
    if (opt_.door32_handle >= 0) {
      // Comes in addition to HARBOR.SYS, which is written for every node and which add_node reads
      // to find the caller.
      write_lines(node_dir / "DOOR32.SYS",
                  {"2", std::to_string(opt_.door32_handle), "0", "Harbor", std::to_string(caller_recno),
                   caller.name, caller.alias, std::to_string(caller.security), "60", "1", node});
    }

    const std::string config = "SATCH" + node + ".CFG";
    // The line order is fixed: add_node picks out the node directory and the packet ID by
    // position.
    write_lines(start_dir_ / config,
                {opt_.door32_handle >= 0 ? "DOOR32" : "HARBOR", node_dir.string(), "Harbor Lights BBS",
                 "Satchel QWK door", "0", root_.string(), node_dir.string(), packet_id_,
                 (root_ / "LOCAL").string(), "300", "3000"});

    NodeSummary made;
    made.node = number;
    made.node_dir = node_dir.string();
    made.config_file = (start_dir_ / config).string();
    made.door_script = (start_dir_ / ("DOOR" + node + ".SH")).string();
    write_door_script(made);
    summary_.nodes.push_back(made);
  }

  // The script the BBS runs for the node, for the kind of line its drop
  // file describes.
  void write_door_script(const NodeSummary &node) const {
    const std::string n = std::to_string(node.node);
    // Where the sysop reads why a call went wrong, said where he edits the
    // door's settings.
    const std::string log_note =
        "# The sysop's log goes to the system log (journalctl -t satchel) or, on a\n"
        "# machine without one, to SATCHEL.LOG in the start directory below; to\n"
        "# keep it in a file of your choice instead:\n"
        "# export SATCHEL_LOG=/var/log/satchel/node" +
        n + ".log\n";
    std::string body = log_note;
    // check_line_options has ruled out a handle together with a remote caller, so the order of
    // these branches decides nothing.
    if (opt_.door32_handle >= 0) {
      body += "# Node " + n + ": the BBS writes DOOR32.SYS into " + node.node_dir +
              "\n# and runs this with the caller's telnet connection open as descriptor " +
              std::to_string(opt_.door32_handle) + ".\n";
    } else if (opt_.remote) {
      body += "# Node " + n +
              ": the caller on standard input and output, as a telnet or ssh\n"
              "# daemon runs this on his connection.\n"
              "export SATCHEL_COM1=fd:0\n";
    } else {
      body += "# Node " + n + ": the local caller of HARBOR.SYS, at this terminal.\n";
    }
    // The settings file is named without a path on the next line, so the door must start in this
    // directory; if it cannot be entered, the script stops.
    body += "cd " + shell_word(start_dir_.string()) + " || exit 1\n";
    // exec replaces the shell, so the door keeps the process and its open descriptors. A relative
    // program path counts from the start directory, because the cd has already happened.
    body += "exec " + shell_word(opt_.satchel_program) + " SATCH" + n + ".CFG\n";
    write_script(node.door_script, body);
  }

  // Inside single quotes the shell leaves everything alone except the quote itself, which is
  // closed, escaped and reopened: O'Neil becomes 'O'\''Neil'.
  static std::string shell_word(const std::string &s) {
    std::string quoted = "'";
    for (const char c : s) {
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
  }

  // Lines end in a bare LF, unlike write_lines, because a carriage return would become part of the
  // interpreter name and the commands. The execute bits are added to the mode the file already
  // has.
  static void write_script(const fs::path &path, const std::string &body) {
    Output out(path);
    out.text("#!/bin/sh\n");
    out.text(body);
    out.close();
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }

  const BbsOptions &opt_;
  Rng rng_;
  fs::path root_;
  fs::path start_dir_;
  std::string packet_id_;
  std::vector<User> users_;
  int caller_ = 0;
  std::unordered_set<std::uint32_t> crcs_;
  std::vector<std::int32_t> messages_of_;
  std::vector<int> waiting_;  // users x conferences
  // Sized once in the constructor and not resized later, so references returned by pool_text stay
  // valid.
  std::vector<StoredText> pool_;
  StoredText welcome_text_;
  // Left at its defaults, no bytes and plain kind, and used for the empty last message.
  StoredText empty_text_;
  // Scratch memory for the compressor, allocated once and reused for every text.
  std::vector<std::uint8_t> work_ = std::vector<std::uint8_t>(codec::kLzssCompressWork);
  BbsSummary summary_;
};

}  // namespace

BbsSummary build_bbs(const BbsOptions &options) { return Builder(options).run(); }

BbsSummary add_node(const BbsOptions &options) { return Builder(options).add_node(); }

// Sets just the five sizes and leaves the other options alone; an unknown name returns false and
// changes nothing. messages counts per conference, so "bench" makes 20 * 50000 = 1000000 in all.
bool apply_preset(const std::string &name, BbsOptions &options) {
  if (name == "tiny") {
    options.users = 4;
    options.conferences = 4;
    options.messages = 6;
    options.length = 200;
    options.file_areas = 2;
  } else if (name == "demo") {
    options.users = 12;
    options.conferences = 6;
    options.messages = 25;
    options.length = 400;
    options.file_areas = 4;
  } else if (name == "bench") {
    options.users = 200;
    options.conferences = 20;
    options.messages = 50000;
    options.length = 400;
    options.file_areas = 4;
  } else {
    return false;
  }
  return true;
}

}  // namespace satchel::mkbbs
