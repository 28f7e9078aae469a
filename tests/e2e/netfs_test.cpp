// Nodes on several machines over a network file system, with the real
// satchel binary: a MooseFS file system served from a network namespace of
// its own, mounted by two "machines" (namespaces with their own client
// processes and network links), the BBS made on it by mkbbs with every
// node's door starting in its one start directory. Each machine's doors run
// on that machine's mount; their configuration names DOS paths
// (C:\BBS\...) and each machine maps drive C: to its own mount point.
//
// Four nodes, two on each machine, upload replies at once while one node on
// each machine builds packets; afterwards every counter is exact, numbers
// run on without gap or repeat, every header stands beside its index entry
// and every text expands to what was sent.
//
// Skipped, with one line, only where the host has no /dev/fuse or cannot
// make network namespaces (tests/e2e/netfs_rig.sh check).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/crc32.h"
#include "store/file_access.h"
#include "store/records.h"
#include "testkit/reply_builder.h"
#include "tests/e2e/held_region.h"
#include "tests/e2e/local_downloader.h"
#include "tests/e2e/pty_door.h"
#include "tests/e2e/remote_bbs.h"
#include "tests/e2e/rep_caller.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {
namespace {

namespace fs = std::filesystem;
using rep::testing::qwk_text;
using rep::testing::reply_file;
using rep::testing::ReplySpec;

// The file system's servers and the machines' mounts, taken down (mounts,
// daemons, namespaces) when it goes, whatever the test did.
class NetfsRig {
 public:
  NetfsRig(const std::string &filesystem, const std::string &mode, const std::string &machines) {
    std::string why;
    if (run_command(std::string(NETFS_RIG) + " check", &why) != 0) {
      skipped_ = why.empty() ? "the host cannot run it" : why.substr(0, why.find('\n'));
      return;
    }
    dir_ = scratch_.path() + "/rig";
    const std::string up = "SATNFS_MACHINES='" + machines + "' SATNFS_OWNER=" + std::to_string(::getpid()) +
                           " " + NETFS_RIG + " up " + dir_ + " " + filesystem + " " + mode;
    up_ = run_command(up, &log_) == 0;
  }
  ~NetfsRig() {
    if (!dir_.empty()) {
      run_command(std::string(NETFS_RIG) + " down " + dir_);
    }
  }
  NetfsRig(const NetfsRig &) = delete;
  NetfsRig &operator=(const NetfsRig &) = delete;

  // Why this host cannot run the rig; empty when it can.
  [[nodiscard]] const std::string &skipped() const { return skipped_; }
  [[nodiscard]] bool up() const { return up_; }
  [[nodiscard]] const std::string &log() const { return log_; }
  [[nodiscard]] std::string mount(char machine) const { return dir_ + "/" + machine; }
  // Faults: the machine's client process killed, its network link cut.
  void kill_client(char machine) const { rig("kill-client", machine); }
  void cut(char machine) const { rig("cut", machine); }

 private:
  void rig(const char *what, char machine) const {
    std::string out;
    EXPECT_EQ(run_command(std::string(NETFS_RIG) + " " + what + " " + dir_ + " " + machine, &out), 0) << out;
  }

  TempDir scratch_;
  std::string dir_;
  std::string skipped_;
  std::string log_;
  bool up_ = false;
};

// The BBS, made by mkbbs on the first machine's mount with `nodes` nodes
// sharing the start directory SATCHEL, every path in the node files a DOS
// path on drive C:. The caller's protocol is Zmodem, so an upload starts
// at once. Read back through the first machine's mount.
class SharedBbs {
 public:
  SharedBbs(const std::string &mount, int nodes) : root_(mount) {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.nodes = nodes;
    options.remote = true;
    options.shared_start_dir = true;
    options.out = mount + "/BBS";
    bbs = mkbbs::build_bbs(options);
    for (int n = 1; n <= nodes; ++n) {
      const std::string cfg = config(n);
      std::vector<std::string> lines = dos_lines(read_file(cfg));
      for (std::string &line : lines) {
        if (line.rfind(mount + "/", 0) == 0) {
          line = "C:" + line.substr(mount.size());
          std::replace(line.begin(), line.end(), '/', '\\');
        }
      }
      write_file(cfg, join_dos(lines));
    }
    std::string users = read_file(mwork("USERS.DAT"));
    store::UserRecord u{};
    const std::size_t at = static_cast<std::size_t>(bbs.caller_recno - 1) * sizeof u;
    std::memcpy(&u, users.data() + at, sizeof u);
    u.protocol = 'Z';
    std::memcpy(users.data() + at, &u, sizeof u);
    write_file(mwork("USERS.DAT"), users);
  }

  [[nodiscard]] std::string config(int node) const {
    return bbs.start_dir + "/SATCH" + std::to_string(node) + ".CFG";
  }
  [[nodiscard]] std::string mwork(const std::string &name) const { return bbs.main_dir + "/MWORK/" + name; }
  [[nodiscard]] std::string conf_file(int c, const char *ext) const {
    char name[48];
    std::snprintf(name, sizeof name, "M%04d.%s", c + 1, ext);
    return mwork(name);
  }
  // The same path on another machine's mount.
  [[nodiscard]] std::string on(const std::string &mount, const std::string &path) const {
    return mount + path.substr(root_.size());
  }
  [[nodiscard]] std::vector<store::MessageHeader> headers(int c) const {
    return records_of<store::MessageHeader>(conf_file(c, "PTR"));
  }
  [[nodiscard]] std::vector<store::MessageIndexEntry> index(int c) const {
    return records_of<store::MessageIndexEntry>(conf_file(c, "IDX"));
  }
  [[nodiscard]] store::ConferenceRecord conference(int c) const {
    return records_of<store::ConferenceRecord>(mwork("MCONF.DAT")).at(static_cast<std::size_t>(c));
  }
  [[nodiscard]] store::SystemRecord system() const {
    return records_of<store::SystemRecord>(bbs.main_dir + "/SYSDAT1.DAT").at(0);
  }
  [[nodiscard]] store::UserRecord caller() const {
    return records_of<store::UserRecord>(mwork("USERS.DAT"))
        .at(static_cast<std::size_t>(bbs.caller_recno - 1));
  }

  mkbbs::BbsSummary bbs;

 private:
  std::string root_;
};

// A machine's environment for a door: drive C: is its own mount.
std::function<void()> on_machine(const std::string &mount, const std::function<void()> &more = {}) {
  return [mount, more] {
    ::setenv("SATCHEL_DRIVE_C", mount.c_str(), 1);
    if (more) {
      more();
    }
  };
}

constexpr int kConferences[] = {0, 2};

std::string reply_line(int node, int i) {
  return "Node " + std::to_string(node) + " reply " + std::to_string(i) + ".";
}
std::string stored_form(int node, int i) {
  return reply_line(node, i) + '\0' + "Posted from another machine over the network file system." + '\0';
}
// A node's replies, to the conferences given in turn (both test
// conferences unless it names one).
std::vector<ReplySpec> replies_of(int node, int count, const std::vector<int> &conferences = {}) {
  const std::vector<int> to =
      conferences.empty() ? std::vector<int>(std::begin(kConferences), std::end(kConferences)) : conferences;
  std::vector<ReplySpec> replies(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ReplySpec &r = replies[static_cast<std::size_t>(i)];
    r.to = "ALL";
    r.conference = to[static_cast<std::size_t>(i) % to.size()];
    r.subject = "Node " + std::to_string(node) + " #" + std::to_string(i);
    r.text = qwk_text({reply_line(node, i), "Posted from another machine over the network file system."});
  }
  return replies;
}
// Which node's reply a stored text is, and which of its replies; {0, 0}
// for any other text.
std::pair<int, int> reply_of(const std::string &text) {
  int node = 0;
  int i = 0;
  if (std::sscanf(text.c_str(), "Node %d reply %d.", &node, &i) != 2 || text != stored_form(node, i)) {
    return {0, 0};
  }
  return {node, i};
}
int listed(const std::string &caller_text) {
  int n = 0;
  for (std::size_t at = caller_text.find("To: "); at != std::string::npos;
       at = caller_text.find("To: ", at + 1)) {
    ++n;
  }
  return n;
}
bool import_done(const std::string &seen) {
  const std::size_t processing = seen.find("Processing REP packet");
  return processing != std::string::npos && seen.find("Command? ", processing) != std::string::npos;
}

// What a check of the whole base found: each node's replies by number.
struct BaseCheck {
  std::map<int, std::vector<int>> posted;  // node -> its replies, in the order they were stored
  std::size_t added = 0;
};

// Every conference given: numbers one after another from 1, each header beside
// its index entry (number and name CRCs), high_msg the last number, and
// every new text one of the replies (none twice) expanding whole. A poster
// that died after taking its number and before writing its header leaves
// that number unused: `dead` posters may leave as many gaps (and high_msg
// that much beyond the last header).
BaseCheck check_base(const SharedBbs &bbs, const std::vector<int> &conferences,
                     const std::vector<std::size_t> &before, int dead = 0) {
  BaseCheck found;
  for (std::size_t k = 0; k < conferences.size(); ++k) {
    const int c = conferences[k];
    SCOPED_TRACE("conference " + std::to_string(c));
    const auto headers = bbs.headers(c);
    const auto index = bbs.index(c);
    const std::string txt = read_file(bbs.conf_file(c, "TXT"));
    EXPECT_EQ(index.size(), headers.size());
    int gaps = 0;
    for (std::size_t n = 0; n < headers.size() && n < index.size(); ++n) {
      const std::int32_t expected = n == 0 ? 1 : headers[n - 1].number + 1;
      EXPECT_GE(headers[n].number, expected) << "message " << n + 1;
      gaps += headers[n].number > expected ? 1 : 0;
      EXPECT_EQ(index[n].number, headers[n].number);
      EXPECT_EQ(index[n].from_crc,
                store::crc32_string(std::string(store::get_text(headers[n].from)).c_str()));
      EXPECT_EQ(index[n].to_crc, store::crc32_string(std::string(store::get_text(headers[n].to)).c_str()));
      if (n >= before[k]) {
        const auto [node, i] = reply_of(stored_text_at(txt, headers[n]));
        EXPECT_NE(node, 0) << "message " << n + 1 << " is no reply that was sent";
        found.posted[node].push_back(i);
        ++found.added;
      }
    }
    EXPECT_LE(gaps, dead);
    if (!headers.empty()) {
      EXPECT_GE(bbs.conference(c).high_msg, headers.back().number);
      EXPECT_LE(bbs.conference(c).high_msg, headers.back().number + dead - gaps);
    }
  }
  for (auto &[node, replies] : found.posted) {
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(std::adjacent_find(replies.begin(), replies.end()), replies.end())
        << "node " << node << " twice";
  }
  return found;
}

// A node uploading from a machine: its caller on a socket, sz sending.
struct Uploader {
  Uploader(const SharedBbs &bbs, int node_number, char on, const std::string &mount, int replies,
           const std::vector<int> &conferences = {})
      : node(node_number), machine(on) {
    session = std::make_unique<UploadSession>(bbs.on(mount, bbs.bbs.start_dir),
                                              "SATCH" + std::to_string(node) + ".CFG", scratch.path(), "",
                                              on_machine(mount));
    EXPECT_TRUE(session->at_menu()) << session->caller_text();
    session->pack_rep(reply_file(replies_of(node, replies, conferences)));
  }
  // One look at the line; true while the import is not over.
  bool busy() {
    if (done) {
      return false;
    }
    session->pump_once();
    sent = sent || session->sz_done(sz);
    done = sent && import_done(session->caller_text());
    return !done;
  }
  TempDir scratch;
  int node;
  char machine;
  std::unique_ptr<UploadSession> session;
  pid_t sz = -1;
  bool sent = false;
  bool done = false;
};

// A node on a machine building packets at the local console. A local
// caller is on node 1, so the node's file is that node's in a start
// directory of its own (its node directory), and its packets go there.
std::unique_ptr<LocalDownloader> packet_builder(const SharedBbs &bbs, int node, const std::string &mount) {
  const std::string node_dir = bbs.bbs.main_dir + "/NODE" + std::to_string(node);
  std::vector<std::string> lines = dos_lines(read_file(bbs.config(node)));
  lines.at(8) = "C:\\BBS\\NODE" + std::to_string(node);
  write_file(node_dir + "/SATCH1.CFG", join_dos(lines));
  const std::string path = std::string(ARCHIVERS_DIR) + ":" + kSystemPath;
  return std::make_unique<LocalDownloader>(bbs.on(mount, node_dir), bbs.bbs.caller,
                                           on_machine(mount, [path] { ::setenv("PATH", path.c_str(), 1); }));
}

// A door's longest wait for a file another node holds: the text file it
// posts into is opened "r+b", then "a+b", each tried kWaitAttempts times
// kWaitPauseMs apart; after that it stops with exit code 1.
constexpr std::chrono::seconds kLongestOpenWait(2 * store::kWaitAttempts * store::kWaitPauseMs / 1000);

// Nodes 1 and 2 upload on machine a, 3 and 4 on b, while 5 builds packets
// on a and 6 on b; then the whole base is checked. `label` starts every
// line printed.
void four_uploads_two_builders(const char *filesystem, const char *mode, const char *label) {
  constexpr int kReplies = 100;
  const auto started = Clock::now();
  NetfsRig rig(filesystem, mode, "a b");
  if (!rig.skipped().empty()) {
    GTEST_SKIP() << "nodes on several machines not tested: " << rig.skipped();
  }
  ASSERT_TRUE(rig.up()) << rig.log();
  const double setup = std::chrono::duration<double>(Clock::now() - started).count();

  SharedBbs bbs(rig.mount('a'), 6);
  std::vector<std::size_t> before;
  for (const int c : kConferences) {
    before.push_back(bbs.headers(c).size());
  }
  const store::SystemRecord system_before = bbs.system();
  const store::UserRecord caller_before = bbs.caller();

  // Nodes 1 and 2 on machine a, 3 and 4 on b; 5 builds packets on a, 6 on b.
  std::vector<std::unique_ptr<Uploader>> uploads;
  for (int node = 1; node <= 4; ++node) {
    const char machine = node <= 2 ? 'a' : 'b';
    uploads.push_back(std::make_unique<Uploader>(bbs, node, machine, rig.mount(machine), kReplies));
  }
  std::vector<std::unique_ptr<LocalDownloader>> builders;
  builders.push_back(packet_builder(bbs, 5, rig.mount('a')));
  builders.push_back(packet_builder(bbs, 6, rig.mount('b')));
  const auto uploading_from = Clock::now();
  for (auto &u : uploads) {
    u->sz = u->session->begin_send("harbor.rep");
  }

  // The uploads take what the machine needs; a run that stops moving ends
  // here: a door that stopped (it gave up waiting), or no door sending its
  // caller anything or building a packet for longer than a door waits for
  // a file before it gives up.
  std::size_t moved = 0;
  auto moved_at = Clock::now();
  for (bool stopped = false; !stopped && Clock::now() - moved_at <= kLongestOpenWait;) {
    bool uploading = false;
    std::size_t moving = 0;
    for (auto &u : uploads) {
      uploading = u->busy() || uploading;
      stopped = stopped || (!u->done && u->session->line_closed());
      moving += u->session->raw().size() + (u->sent ? 1 : 0);
    }
    bool all_quit = true;
    for (auto &b : builders) {
      b->step(uploading || b->packets() == 0);
      all_quit = all_quit && b->quitting();
      moving += static_cast<std::size_t>(b->packets());
    }
    if (!uploading && all_quit) {
      break;
    }
    if (moving != moved) {
      moved = moving;
      moved_at = Clock::now();
    }
  }
  const double uploading_for = std::chrono::duration<double>(Clock::now() - uploading_from).count();
  for (auto &u : uploads) {
    ASSERT_TRUE(u->done) << "node " << u->node << ":\n" << u->session->caller_text();
    EXPECT_EQ(u->session->sz_status, 0) << "node " << u->node;
    u->session->quit();
  }
  int packets = 0;
  for (auto &b : builders) {
    EXPECT_EQ(b->wait_exit(), 0) << b->screen();
    EXPECT_GE(b->packets(), 1);
    packets += b->packets();
  }

  const BaseCheck found =
      check_base(bbs, std::vector<int>(std::begin(kConferences), std::end(kConferences)), before);
  for (auto &u : uploads) {
    const std::vector<int> &mine =
        found.posted.count(u->node) ? found.posted.at(u->node) : std::vector<int>{};
    EXPECT_EQ(mine.size(), static_cast<std::size_t>(kReplies)) << "node " << u->node;
    std::printf("%s: node %d on machine %c posted %zu of %d replies (%d listed to its caller)\n", label,
                u->node, u->machine, mine.size(), kReplies, listed(u->session->caller_text()));
  }
  const int total = 4 * kReplies;
  EXPECT_EQ(found.added, static_cast<std::size_t>(total));
  EXPECT_EQ(bbs.system().msgs_today, system_before.msgs_today + total);
  EXPECT_EQ(bbs.caller().messages, caller_before.messages + total);
  std::printf(
      "%s: counters checked: %zu new messages numbered without gap or repeat, headers beside their index "
      "entries, every text expands; high_msg of each conference, msgs_today +%d, the caller's messages +%d\n",
      label, found.added, bbs.system().msgs_today - system_before.msgs_today,
      bbs.caller().messages - caller_before.messages);
  std::printf("%s: %d packets built meanwhile; uploads took %.1f s, %.1f s in all (%.1f s to set up)\n",
              label, packets, uploading_for, std::chrono::duration<double>(Clock::now() - started).count(),
              setup);
}

TEST(NetworkFileSystem, FourNodesOnTwoMachinesUploadWhileTwoBuildPacketsAndEveryCounterIsExact) {
  four_uploads_two_builders("moosefs", "", "netfs moosefs");
}

// GlusterFS with what it needs: the clients mounted for direct I/O and
// without the kernel's attribute and entry caches (a node must see the
// length another node gave a file), the volume's client-side performance
// caches off.
TEST(NetworkFileSystem, OnGlusterFsWithDirectIoAndNoClientCachesEveryCounterIsExactToo) {
  four_uploads_two_builders("glusterfs", "coherent", "netfs glusterfs");
}

// GlusterFS as it comes: its clients keep the kernel's page cache and
// caches of their own across a lock, so a node would read stale bytes under
// its lock and post over another's message. The door recognises the mount
// at start-up and stops before its caller is served, naming what the mount
// needs, on the console and in the sysop log; nothing of the BBS changes.
TEST(NetworkFileSystem, OnGlusterFsWithItsCachesOnTheDoorStopsAtStartUpNamingTheOptions) {
  NetfsRig rig("glusterfs", "plain", "a b");
  if (!rig.skipped().empty()) {
    GTEST_SKIP() << "nodes on several machines not tested: " << rig.skipped();
  }
  ASSERT_TRUE(rig.up()) << rig.log();
  SharedBbs bbs(rig.mount('a'), 2);
  const std::string base = read_file(bbs.conf_file(0, "PTR")) + read_file(bbs.mwork("MCONF.DAT")) +
                           read_file(bbs.bbs.main_dir + "/SYSDAT1.DAT");
  for (int node = 1; node <= 2; ++node) {
    const char machine = node == 1 ? 'a' : 'b';
    SCOPED_TRACE("node " + std::to_string(node));
    TempDir scratch;
    UploadSession s(bbs.on(rig.mount(machine), bbs.bbs.start_dir), "SATCH" + std::to_string(node) + ".CFG",
                    scratch.path(), "", on_machine(rig.mount(machine)));
    EXPECT_EQ(s.door->wait_exit(), 1);
    const std::string screen = s.door->screen().dump();
    const std::string log = s.sysop_log();
    EXPECT_NE(screen.find("GlusterFS at "), std::string::npos) << screen;
    for (const std::string &text :
         {std::string("GlusterFS at ") + rig.mount(machine), std::string("direct-io-mode=enable"),
          std::string("attribute-timeout=0"), std::string("performance.write-behind")}) {
      EXPECT_NE(log.find(text), std::string::npos) << log;
    }
    EXPECT_EQ(s.caller_text().find("Command? "), std::string::npos) << s.caller_text();
    std::printf(
        "netfs glusterfs without its options: node %d on machine %c stopped at start-up (exit code 1): %s\n",
        node, machine, log.substr(log.find("GlusterFS at ")).c_str());
  }
  EXPECT_EQ(read_file(bbs.conf_file(0, "PTR")) + read_file(bbs.mwork("MCONF.DAT")) +
                read_file(bbs.bbs.main_dir + "/SYSDAT1.DAT"),
            base);
}

// The line of a door's sysop log that holds `what`; "-" when none does.
std::string log_line(const std::string &log, const char *what) {
  const std::size_t at = log.find(what);
  return at == std::string::npos ? std::string("-") : log.substr(at, log.find('\n', at) - at);
}

// Which of node's replies conference c holds after its first `from`
// messages, in the order they were stored.
std::vector<int> stored_replies(const SharedBbs &bbs, int c, std::size_t from, int node) {
  const auto headers = bbs.headers(c);
  const std::string txt = read_file(bbs.conf_file(c, "TXT"));
  std::vector<int> found;
  for (std::size_t n = from; n < headers.size(); ++n) {
    const auto [who, i] = reply_of(stored_text_at(txt, headers[n]));
    if (who == node) {
      found.push_back(i);
    }
  }
  return found;
}

// How long the test lets the dying nodes take to come to a gate: sending
// and unpacking a packet of a few replies and posting them; only a run
// that fails reaches it. A door waits at a held record for
// kRecordAttempts tries of a lock, each tried kWaitAttempts times
// kWaitPauseMs apart, before it gives up. The test holds gate A at most
// kGateLimit and gate B at most twice that, under half the door's wait,
// so a door never gives up at a gate of the test's.
constexpr std::chrono::seconds kGateLimit(90);
static_assert(2 * kGateLimit.count() * 1000 <
              std::int64_t{store::kRecordAttempts} * store::kWaitAttempts * store::kWaitPauseMs / 2);

// How long after the faults the dead machines' locks may stay: the MooseFS
// master keeps a client's session, and the locks taken through it, until
// SESSION_SUSTAIN_TIME after it has seen the client go (the rig sets the
// least the master accepts, a minute), looking for sessions to end every
// 10 s. It sees a killed client go at once (its log says the connection
// was closed); a client whose link is cut it sees go only once the
// connection has been silent for a while, which neither the master's nor
// the mount's manual offers a setting for. Measured on this rig, a lock
// held through a killed and through a cut machine and probed from a
// third: the master said "remove session" and the locks went 69-122 s
// after the faults in nine runs (faults 3-75 s after the master started;
// the later they came, the sooner after them the locks went). The bound
// is the longest of those and one look more.
constexpr std::chrono::seconds kDeadLocksGo(122 + 10);

// Reads the dying nodes' lines until `reached` holds. The reason when a
// node's import ends or its door stops first (it gave up waiting at a
// gate) or kGateLimit passes; empty when it held.
std::string steer(const std::vector<Uploader *> &nodes, const std::function<bool()> &reached,
                  const char *gate) {
  const auto limit = Clock::now() + kGateLimit;
  while (!reached()) {
    for (Uploader *u : nodes) {
      u->busy();
      if (u->done || u->session->line_closed()) {
        return "node " + std::to_string(u->node) + (u->done ? " ended its import" : "'s door stopped") +
               " before " + gate + ": " + log_line(u->session->sysop_log(), "gave up waiting") + "\n" +
               u->session->caller_text();
      }
    }
    if (Clock::now() >= limit) {
      return std::string("the dying nodes did not come to ") + gate + " within " +
             std::to_string(kGateLimit.count()) + " s";
    }
  }
  return {};
}

// Faults across machines. Node 1 on machine a and node 2 on machine b are
// importing when a's client process is killed and b's network link is
// cut; nodes 3 and 4 on machine c import then. The test steers where the
// dying nodes are when the faults come, whatever the machine's speed, with
// locks of its own on machine c:
//
// - gate A, the system record: each dying node posts its first reply and
//   then waits to count it there, so both are inside their imports;
// - gate B, released only after the faults: node 1's last reply has taken
//   its number and holds its conference's text file, but its header
//   record is held, so it dies before writing it; node 2's last reply has
//   its header written, but its index entry is held, so it dies with the
//   index one entry short.
//
// The file system keeps a dead client's locks until its session ends, so
// c's nodes wait for the two text files the dead nodes held: each open or
// lock is tried for a minute or two, and a node that gives up stops with
// exit code 1, its caller sends the same packet again, and the duplicate
// table lets only what was not posted through. Afterwards every reply of
// c's nodes is there once, each dead node's replies are the first ones of
// its packet (exactly those it had stored when it died), the headers and
// index entries are in step (the next posting realigned the short index),
// and every text expands.
TEST(NetworkFileSystem, AMachineKilledOrCutOffDuringAnImportLosesNothingTheOthersPost) {
  // What machine c's nodes post, first to a conference no dying node
  // touches, then to the dying nodes' own ones. Each dying node posts to a
  // conference of its own: its first reply, four more, and its last one
  // stopped at gate B.
  constexpr int kReplies = 300;
  constexpr int kDyingReplies = 6;
  const std::vector<int> conferences = {0, 1, 2};
  const auto started = Clock::now();
  NetfsRig rig("moosefs", "", "a b c");
  if (!rig.skipped().empty()) {
    GTEST_SKIP() << "nodes on several machines not tested: " << rig.skipped();
  }
  ASSERT_TRUE(rig.up()) << rig.log();

  // Made and read back through the machine that stays.
  SharedBbs bbs(rig.mount('c'), 4);
  std::vector<std::size_t> before;
  for (const int c : conferences) {
    before.push_back(bbs.headers(c).size());
    ASSERT_EQ(bbs.index(c).size(), before.back());
  }
  const store::SystemRecord system_before = bbs.system();
  std::vector<std::unique_ptr<Uploader>> uploads;
  const char machines[] = {'a', 'b', 'c', 'c'};
  const int dying_conference[] = {0, 2};
  for (int node = 1; node <= 4; ++node) {
    const char m = machines[node - 1];
    uploads.push_back(node <= 2 ? std::make_unique<Uploader>(bbs, node, m, rig.mount(m), kDyingReplies,
                                                             std::vector<int>{dying_conference[node - 1]})
                                : std::make_unique<Uploader>(bbs, node, m, rig.mount(m), kReplies,
                                                             std::vector<int>{1, 0, 2}));
  }
  Uploader &killed = *uploads[0];
  Uploader &cut = *uploads[1];
  const std::size_t killed_before = before[0];
  const std::size_t cut_before = before[2];
  const std::int32_t killed_high = bbs.conference(0).high_msg;

  HeldRegion gate_a(bbs.bbs.main_dir + "/SYSDAT1.DAT", 0, sizeof(store::SystemRecord));
  const auto last_slot = static_cast<std::size_t>(kDyingReplies - 1);
  const auto record_at = [](std::size_t n, std::size_t size) { return static_cast<off_t>(n * size); };
  HeldRegion killed_header(bbs.conf_file(0, "PTR"),
                           record_at(killed_before + last_slot, sizeof(store::MessageHeader)),
                           sizeof(store::MessageHeader));
  HeldRegion cut_index(bbs.conf_file(2, "IDX"),
                       record_at(cut_before + last_slot, sizeof(store::MessageIndexEntry)),
                       sizeof(store::MessageIndexEntry));
  for (const HeldRegion *g : {&gate_a, &killed_header, &cut_index}) {
    ASSERT_TRUE(g->held()) << g->why();
  }
  killed.sz = killed.session->begin_send("harbor.rep");
  cut.sz = cut.session->begin_send("harbor.rep");

  // Gate A: both have stored their first reply and wait to count it.
  const std::string at_a = steer(
      {&killed, &cut},
      [&] {
        return !stored_replies(bbs, 0, killed_before, 1).empty() &&
               !stored_replies(bbs, 2, cut_before, 2).empty();
      },
      "gate A");
  ASSERT_EQ(at_a, "");
  EXPECT_EQ(stored_replies(bbs, 0, killed_before, 1), std::vector<int>{0});
  EXPECT_EQ(stored_replies(bbs, 2, cut_before, 2), std::vector<int>{0});
  EXPECT_EQ(bbs.system().msgs_today, system_before.msgs_today);
  gate_a.release();

  // Gate B: node 1 has taken its last reply's number (so it holds the text
  // file) and waits to write the header; node 2 has written its last
  // reply's header and waits to write the index entry.
  const std::string at_b = steer(
      {&killed, &cut},
      [&] {
        return stored_replies(bbs, 0, killed_before, 1).size() == last_slot &&
               bbs.conference(0).high_msg == killed_high + kDyingReplies &&
               stored_replies(bbs, 2, cut_before, 2).size() == last_slot + 1 &&
               bbs.index(2).size() == cut_before + last_slot;
      },
      "gate B");
  ASSERT_EQ(at_b, "");
  rig.kill_client('a');
  rig.cut('b');
  const auto fault = Clock::now();
  killed_header.release();
  cut_index.release();
  for (std::size_t k = 2; k < uploads.size(); ++k) {
    uploads[k]->sz = uploads[k]->session->begin_send("harbor.rep");
  }
  const int killed_listed = listed(killed.session->caller_text());
  const int cut_listed = listed(cut.session->caller_text());
  std::printf(
      "netfs faults: machine a's client killed while node 1 posted its reply %d (%d replies listed), "
      "machine b's link cut while node 2 posted its reply %d (%d listed); %.1f s after the start\n",
      kDyingReplies - 1, killed_listed, kDyingReplies - 1, cut_listed,
      std::chrono::duration<double>(fault - started).count());

  // Machine c's nodes: how long each went without posting, and whether it
  // gave up and was called again.
  struct Survivor {
    Uploader *upload;
    int last_listed;
    Clock::time_point last_progress;
    double longest_wait = 0;
    int calls = 1;
  };
  std::vector<Survivor> survivors;
  for (std::size_t k = 2; k < uploads.size(); ++k) {
    survivors.push_back({uploads[k].get(), 0, fault});
  }
  // A node that goes without listing a reply for longer than the dead
  // locks may stay and its longest wait for an open is stuck.
  const auto stuck = kDeadLocksGo + kLongestOpenWait;
  for (bool busy = true; busy;) {
    busy = false;
    killed.busy();
    for (Survivor &s : survivors) {
      Uploader &u = *s.upload;
      const bool importing = u.busy();
      const int n = listed(u.session->caller_text());
      if (n != s.last_listed) {
        s.longest_wait =
            std::max(s.longest_wait, std::chrono::duration<double>(Clock::now() - s.last_progress).count());
        s.last_listed = n;
        s.last_progress = Clock::now();
      }
      ASSERT_LT(Clock::now() - s.last_progress, stuck)
          << "node " << u.node << " went " << stuck.count() << " s without posting:\n"
          << u.session->caller_text();
      if (importing && u.session->line_closed()) {
        // It gave up waiting (that wait counts too): its caller calls again
        // and sends the packet once more. The door's log says what it
        // waited for and what the duplicate table kept as it stopped.
        s.longest_wait =
            std::max(s.longest_wait, std::chrono::duration<double>(Clock::now() - s.last_progress).count());
        EXPECT_EQ(u.session->door->wait_exit(), 1);
        const std::string log = u.session->sysop_log();
        std::printf("netfs faults: node %d gave up %.1f s after the fault (exit code 1): %s; %s\n", u.node,
                    std::chrono::duration<double>(Clock::now() - fault).count(),
                    log_line(log, "gave up waiting").c_str(), log_line(log, "the duplicate table").c_str());
        const std::string rep = u.scratch.path() + "/caller/harbor.rep";
        const std::string keep = read_file(rep);
        u.session = std::make_unique<UploadSession>(
            bbs.on(rig.mount('c'), bbs.bbs.start_dir), "SATCH" + std::to_string(u.node) + ".CFG",
            u.scratch.path() + "/again", "", on_machine(rig.mount('c')));
        ASSERT_TRUE(u.session->at_menu()) << u.session->caller_text();
        fs::create_directories(u.scratch.path() + "/again/caller");
        write_file(u.scratch.path() + "/again/caller/harbor.rep", keep);
        u.sz = u.session->begin_send("harbor.rep");
        u.sent = false;
        ++s.calls;
        s.last_listed = 0;
        s.last_progress = Clock::now();
      }
      busy = busy || !u.done;
    }
  }
  const double recovered = std::chrono::duration<double>(Clock::now() - fault).count();
  for (Survivor &s : survivors) {
    Uploader &u = *s.upload;
    ASSERT_TRUE(u.done) << "node " << u.node << ":\n" << u.session->caller_text();
    EXPECT_EQ(u.session->sz_status, 0) << "node " << u.node;
    u.session->quit();
  }
  // The dead nodes: a's door lost its file system; b's waits on a link that
  // never comes back, until its client process goes (as at a reboot).
  rig.kill_client('b');
  const int killed_exit = killed.session->door->wait_exit();
  const int cut_exit = cut.session->door->wait_exit();

  const BaseCheck found = check_base(bbs, conferences, before, 2);
  for (Survivor &s : survivors) {
    const int node = s.upload->node;
    const std::vector<int> &mine = found.posted.count(node) ? found.posted.at(node) : std::vector<int>{};
    EXPECT_EQ(mine.size(), static_cast<std::size_t>(kReplies)) << "node " << node;
    std::printf(
        "netfs faults: node %d on machine c: its longest wait for a lock or a file was %.1f s; %s; %zu "
        "of %d replies in the base\n",
        node, s.longest_wait,
        s.calls == 1 ? "it went on to the end" : "it gave up and its caller sent the packet again",
        mine.size(), kReplies);
  }
  for (Uploader *dead : {&killed, &cut}) {
    const std::vector<int> &mine =
        found.posted.count(dead->node) ? found.posted.at(dead->node) : std::vector<int>{};
    // The first replies of its packet, none skipped: node 1's header of its
    // last reply was never written, node 2's was.
    for (std::size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i], static_cast<int>(i)) << "node " << dead->node;
    }
    EXPECT_EQ(mine.size(), dead == &killed ? last_slot : last_slot + 1) << "node " << dead->node;
    const int seen = listed(dead->session->caller_text());
    EXPECT_GE(static_cast<int>(mine.size()), seen - 1) << "node " << dead->node;
    std::printf(
        "netfs faults: node %d on machine %c (door's exit code %d, -1 while it still retries): %zu replies "
        "in the base, the first of its packet; %d listed to its caller\n",
        dead->node, dead->machine, dead == &killed ? killed_exit : cut_exit, mine.size(), seen);
  }
  // Every stored reply was counted but node 2's last one, whose poster
  // died before it came to the count.
  const std::int32_t msgs_today = bbs.system().msgs_today - system_before.msgs_today;
  EXPECT_GE(msgs_today, static_cast<std::int32_t>(found.added) - 2);
  EXPECT_LE(msgs_today, static_cast<std::int32_t>(found.added));
  EXPECT_EQ(msgs_today, static_cast<std::int32_t>(found.added) - 1);
  for (const int c : conferences) {
    std::printf("netfs faults: conference %d afterwards: %zu messages, %zu index entries, high_msg %d\n", c,
                bbs.headers(c).size(), bbs.index(c).size(), bbs.conference(c).high_msg.get());
  }
  std::printf(
      "netfs faults: %zu new messages checked, msgs_today +%d; the last node finished %.1f s after the "
      "fault, %.1f s in all\n",
      found.added, msgs_today, recovered, std::chrono::duration<double>(Clock::now() - started).count());
}

}  // namespace
}  // namespace satchel::e2e
