#include "qwk/builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codec/lzss_reference.h"
#include "qwk/bulletins.h"
#include "qwk/control.h"
#include "testkit/qwk_support.h"

namespace satchel::qwk {
namespace {

using testing::Msg;
using testing::QwkRig;
using testing::read_file;
using testing::read_packet;

// A text field as the packet holds it: the text, blanks up to the width.
std::string field(const std::string &text, std::size_t width) {
  // Text longer than the field is cut here, and the resize below only ever adds blanks, as
  // put_field does in the builder.
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

std::string header_block(char status, const std::string &number, const std::string &date,
                         const std::string &time, const std::string &to, const std::string &from,
                         const std::string &subject, const std::string &reference, const std::string &blocks,
                         int conference) {
  std::string b;
  b += status;
  b += field(number, 7) + field(date, 8) + field(time, 5) + field(to, 25) + field(from, 25) +
       field(subject, 25) + std::string(12, ' ') + field(reference, 8) + field(blocks, 6);
  b += '\xE1';
  b += static_cast<char>(conference & 0xFF);
  b += static_cast<char>(conference >> 8);
  b += "   ";
  return b;
}

// Lines joined by the line end, blank-filled to whole blocks.
std::string text_blocks(std::initializer_list<std::string> lines) {
  std::string t;
  for (const std::string &l : lines) {
    t += l;
    t += '\xE3';
  }
  // Rounds up to whole blocks: "First line" and "Second line" with their line ends make 23 bytes,
  // and (23 + 127) / 128 * 128 gives 128. A text of exactly 128 bytes stays at 128 and gets no
  // extra block.
  t.resize((t.size() + 127) / 128 * 128, ' ');
  return t;
}

std::vector<std::string> dos_lines(const std::string &text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Each step resumes two bytes on, past the CR LF. Whatever follows the last CR LF is dropped, so
  // a file ending in one yields no empty last element.
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2) {
    out.push_back(text.substr(start, at - start));
  }
  return out;
}

TEST(PacketBuilder, GoldenPacketOfASmallBbs) {
  QwkRig rig;
  const std::string u3 = rig.user_name(3);
  const std::string u4 = rig.user_name(4);
  const std::string me = rig.caller();
  const std::string line127(127, 'q');
  Msg m1{u3, "All", "Hello", std::string("First line") + '\0' + "Second line" + '\0'};
  Msg m2{u3, me, "Private word", line127 + '\0', true, true};
  Msg m3{u4, u3, "Nothing to say", ""};
  Msg m4{u3, u4, "A file", std::string("See file") + '\0'};
  m4.attachment = "ATTACH.TXT";
  m4.reply_to = 2;
  rig.conference(0, {m1, m2, m3, m4});
  Msg n1{u3, me, "Net hello", std::string("Net hello") + '\0', false, true};
  n1.zone = 1;
  n1.net = 234;
  n1.node = 5;
  n1.date = "11-30-94";
  n1.time = "23:59";
  rig.conference(3, {n1});
  rig.queue(0, 1, 0, 5);
  rig.queue(3, 1, 0, 5, false);
  rig.session.caller_record = rig.store->user_read(rig.bbs.caller_recno);

  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  ASSERT_FALSE(scan.abandoned);
  EXPECT_EQ(scan.messages, 5);
  EXPECT_EQ(scan.personal, 2);

  std::string expected =
      field("Produced By Satchel... A QWK mail door for the Harbor BBS, free software for POSIX hosts.", 128);
  expected += header_block(' ', "1", "12-01-94", "10:30", "All", u3, "Hello", "0", "2", 0);
  expected += text_blocks({"First line", "Second line"});
  expected += header_block('*', "2", "12-01-94", "10:30", me, u3, "Private word", "0", "2", 0);
  expected += line127 + '\xE3';  // fills its block exactly: no padding block
  expected += header_block(' ', "3", "12-01-94", "10:30", u3, u4, "Nothing to say", "0", "2", 0);
  expected += text_blocks({" "});  // no text: one blank line
  expected += header_block(' ', "4", "12-01-94", "10:30", u4, u3, "A file", "2", "2", 0);
  expected += text_blocks({"*** ATTACH.TXT was attached to this message. ***", " ", "See file"});
  expected += header_block('*', "1", "11-30-94", "23:59", me, u3, "Net hello", "0", "2", 3);
  expected += text_blocks({"->1:234/5.0", "Net hello"});
  const std::string got = read_file(rig.in_work("MESSAGES.DAT"));
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t b = 0; b < got.size() / 128; ++b) {
    EXPECT_EQ(got.substr(b * 128, 128), expected.substr(b * 128, 128)) << "block " << b + 1;
  }

  EXPECT_EQ(read_file(rig.in_work("000.NDX")), std::string("\x00\x00\x00\x82\x00"
                                                           "\x00\x00\x00\x83\x00"
                                                           "\x00\x00\x40\x83\x00"
                                                           "\x00\x00\x00\x84\x00",
                                                           20));
  EXPECT_EQ(read_file(rig.in_work("003.NDX")), std::string("\x00\x00\x20\x84\x03", 5));
  EXPECT_EQ(read_file(rig.in_work("PERSONAL.NDX")),
            std::string("\x00\x00\x00\x83\x00\x00\x00\x20\x84\x03", 10));
  EXPECT_FALSE(std::filesystem::exists(rig.in_work("001.NDX")));
  // The attached file travels with its date and time.
  EXPECT_EQ(read_file(rig.in_work("ATTACH.TXT")), read_file(rig.mwork("ATTACH.TXT")));
  // (to the two seconds a DOS time stamp holds)
  const auto kept = std::filesystem::last_write_time(rig.in_work("ATTACH.TXT")) -
                    std::filesystem::last_write_time(rig.mwork("ATTACH.TXT"));
  EXPECT_LE(std::chrono::abs(kept), std::chrono::seconds(2));

  // Received marks: mail to the caller and to All; waiting counts lowered
  // once for each message to the caller.
  const auto h0 = rig.headers(0);
  EXPECT_EQ(h0[0].received, 1);
  EXPECT_EQ(h0[1].received, 1);
  EXPECT_EQ(h0[2].received, 0);
  EXPECT_EQ(h0[3].received, 0);
  EXPECT_EQ(rig.headers(3)[0].received, 1);
  EXPECT_EQ(rig.sup(0).waiting, 4);
  EXPECT_EQ(rig.sup(3).waiting, 4);
  // Pointers wait in memory; the file keeps the old ones.
  EXPECT_EQ(rig.pending[0], 4);
  EXPECT_EQ(rig.pending[1], -1);
  EXPECT_EQ(rig.pending[2], -1);
  EXPECT_EQ(rig.pending[3], 1);
  EXPECT_EQ(rig.sup(0).last_read, 0);

  qwk_write_control(*rig.ctx);
  const auto control = dos_lines(read_file(rig.in_work("CONTROL.DAT")));
  ASSERT_GE(control.size(), 11u);
  EXPECT_EQ(control[8], "-1");
}

// An extended packet: a To, From or Subject over 25 characters (trailing
// blanks not counted) goes whole into a kludge line before the text, and
// an empty line follows the kludges; the header keeps the first 25. A
// message whose fields all fit is as in a plain packet.
TEST(PacketBuilder, AnExtendedPacketCarriesLongNamesAndSubjectsInKludgeLines) {
  QwkRig rig;
  const std::string to25 = "Twentyfive Characters Abc";
  const std::string from26 = "Twentysix Characters Abcde";
  const std::string to30 = "Thirty Characters In This Name";
  const std::string subject40 = "A subject of exactly forty characters ok";
  const std::string subject_blanks = std::string(25, 's') + "   ";
  ASSERT_EQ(to25.size(), 25u);
  ASSERT_EQ(from26.size(), 26u);
  ASSERT_EQ(to30.size(), 30u);
  ASSERT_EQ(subject40.size(), 40u);
  rig.conference(0, {Msg{from26, to25, subject40, std::string("Body a") + '\0'},
                     Msg{"Ann Lee", "All", "Short", std::string("Body b") + '\0'},
                     Msg{"Ann Lee", to30, subject_blanks, std::string("Body c") + '\0'}});
  rig.queue(0, 1, 0);
  rig.session.packet_kind = store::PacketKind::qwke;
  ASSERT_FALSE(qwk_scan_packet(*rig.ctx).abandoned);

  std::string expected = read_file(rig.in_work("MESSAGES.DAT")).substr(0, 128);  // the banner
  expected += header_block(' ', "1", "12-01-94", "10:30", to25, from26, subject40, "0", "2", 0);
  expected += text_blocks({"From: " + from26, "Subject: " + subject40, "", "Body a"});
  expected += header_block(' ', "2", "12-01-94", "10:30", "All", "Ann Lee", "Short", "0", "2", 0);
  expected += text_blocks({"Body b"});
  expected += header_block(' ', "3", "12-01-94", "10:30", to30, "Ann Lee", subject_blanks, "0", "2", 0);
  expected += text_blocks({"To: " + to30, "", "Body c"});
  EXPECT_EQ(read_file(rig.in_work("MESSAGES.DAT")), expected);
}

// Headers stored raw before the import blanked control bytes go out with
// blanks in their place, in the header and in the kludge lines alike; the
// text keeps its colour sequences, and code page 437 letters stay.
TEST(PacketBuilder, ControlBytesOfStoredHeadersGoOutAsBlanks) {
  QwkRig rig;
  const std::string subject30 =
      "Hi\x1b[1A\x1b[2K\x9b"
      "2J and \x81"
      "ber\x07 more!!";
  ASSERT_EQ(subject30.size(), 30u);
  const std::string subject_out =
      "Hi [1A [2K\x9b"
      "2J and \x81"
      "ber  more!!";
  const std::string body = std::string("\x1b[1;31mRed") + '\0';
  rig.conference(0, {Msg{"Ann\bLee", "All\x7f", subject30, body}});
  rig.queue(0, 1, 0);
  rig.session.packet_kind = store::PacketKind::qwke;
  ASSERT_FALSE(qwk_scan_packet(*rig.ctx).abandoned);

  std::string expected = read_file(rig.in_work("MESSAGES.DAT")).substr(0, 128);  // the banner
  expected += header_block(' ', "1", "12-01-94", "10:30", "All ", "Ann Lee", subject_out, "0", "2", 0);
  expected += text_blocks({"Subject: " + subject_out, "", "\x1b[1;31mRed"});
  EXPECT_EQ(read_file(rig.in_work("MESSAGES.DAT")), expected);
}

// With queue mode 0 everywhere, each conference is left before its files are opened or its row is
// printed. The scan still succeeds: it writes the banner block and reports no messages.
TEST(PacketBuilder, NoConferenceQueuedGivesTheBannerAlone) {
  QwkRig rig;
  for (int c = 0; c < rig.options.conferences; ++c) {
    rig.queue(c, 0, 0, 0, false);
  }
  auto &line = rig.rig.go_remote();
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  EXPECT_EQ(scan.messages, 0);
  EXPECT_EQ(read_file(rig.in_work("MESSAGES.DAT")).size(), 128u);
  EXPECT_FALSE(std::filesystem::exists(rig.in_work("PERSONAL.NDX")));
  // The name of a conference is printed only after the queue check, so it must not appear in what
  // was sent.
  EXPECT_EQ(line.sent.find("Main Board"), std::string::npos);
  qwk_write_control(*rig.ctx);
  EXPECT_EQ(dos_lines(read_file(rig.in_work("CONTROL.DAT")))[8], "0");
}

// What happens to one message, by the rules of selection.
TEST(PacketBuilder, SelectionRules) {
  struct Case {
    const char *what;
    std::int16_t mode;
    // to: "me", "alias", "All", "@user@", "other"; from: "other", "me", "alias"
    const char *to;
    const char *from;
    bool is_private;
    bool deleted;
    bool own_reply;
    bool packed;
    std::int32_t pending;  // the conference's pending pointer after the scan
    bool personal;
    std::int16_t received;  // the header's flag afterwards
    std::int16_t waiting;   // the caller's waiting count afterwards (from 5)
    const char *to_name;    // in the packet
  };
  const Case cases[] = {
      {"private between others", 1, "other", "other", true, false, false, false, -1, false, 0, 5, ""},
      {"private to the caller", 1, "me", "other", true, false, false, true, 1, true, 1, 4, "me"},
      {"private from the caller", 1, "other", "me", true, false, false, true, 1, false, 0, 5, "other"},
      {"private from the caller's alias", 1, "other", "alias", true, false, false, true, 1, false, 0, 5,
       "other"},
      {"private to the caller's alias", 1, "alias", "other", true, false, false, true, 1, true, 1, 4,
       "alias"},
      {"deleted", 1, "me", "other", false, true, false, false, -1, false, 0, 5, ""},
      {"mode Your, to All", 2, "All", "other", false, false, false, false, 1, false, 0, 5, ""},
      {"mode Your, to the caller", 2, "me", "other", false, false, false, true, 1, true, 1, 4, "me"},
      {"mode Your, to the alias", 2, "alias", "other", false, false, false, false, 1, false, 0, 5, ""},
      {"mode All & Your, to All", 3, "All", "other", false, false, false, true, 1, false, 1, 5, "All"},
      {"mode All & Your, to another", 3, "other", "other", false, false, false, false, 1, false, 0, 5, ""},
      {"own reply of this call", 1, "other", "me", false, false, true, false, 1, false, 0, 5, ""},
      {"to @user@", 1, "@user@", "other", false, false, false, true, 1, true, 0, 4, "me"},
      {"to All", 1, "All", "other", false, false, false, true, 1, false, 1, 5, "All"},
      {"to another", 1, "other", "me", false, false, false, true, 1, false, 0, 5, "other"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    QwkRig rig;
    const auto who = [&](const std::string &w) {
      if (w == "me") return rig.caller();
      if (w == "alias") return rig.user_alias(rig.bbs.caller_recno);
      if (w == "other") return rig.user_name(3);
      return w;
    };
    Msg m{who(k.from), who(k.to), "Subject", std::string("Text") + '\0'};
    m.is_private = k.is_private;
    m.deleted = k.deleted;
    rig.conference(0, {m});
    rig.queue(0, k.mode, 0, 5);
    if (k.own_reply) {
      rig.first_reply[0] = 1;
      rig.last_reply[0] = 1;
    }
    const ScanResult scan = qwk_scan_packet(*rig.ctx);
    EXPECT_EQ(scan.messages, k.packed ? 1 : 0);
    EXPECT_EQ(scan.personal, k.personal ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(rig.in_work("PERSONAL.NDX")), k.personal);
    EXPECT_EQ(rig.pending[0], k.pending);
    EXPECT_EQ(rig.headers(0)[0].received, k.received);
    EXPECT_EQ(rig.sup(0).waiting, k.waiting);
    const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
    ASSERT_EQ(packet.size(), k.packed ? 1u : 0u);
    if (k.packed) {
      EXPECT_EQ(packet[0].to(), who(k.to_name));
    }
  }
}

// "@user@" mail is never marked received, so it lowers the waiting count
// each time it is packed.
TEST(PacketBuilder, AtUserMailLowersTheWaitingCountEachTime) {
  QwkRig rig;
  rig.conference(0, {Msg{rig.user_name(3), "@user@", "For you", std::string("Hi") + '\0'}});
  rig.queue(0, 1, 0, 5);
  qwk_scan_packet(*rig.ctx);
  // The first scan leaves the stored last-read pointer at 0, as only delivery commits it, so the
  // same message is selected again and the count goes 5, 4, 3.
  qwk_scan_packet(*rig.ctx);
  EXPECT_EQ(rig.sup(0).waiting, 3);
  EXPECT_EQ(rig.headers(0)[0].received, 0);
}

TEST(PacketBuilder, LimitPerConferenceLeavesThePointerAtTheLastMessageTaken) {
  QwkRig rig;
  std::vector<Msg> messages;
  for (int n = 1; n <= 25; ++n) {
    // From the 11th on, every other message is for someone else.
    const bool other = n > 10 && n % 2 == 1;
    messages.push_back(Msg{rig.user_name(3), other ? rig.user_name(4) : "All", "S", std::string("T") + '\0'});
  }
  rig.conference(0, messages);
  rig.queue(0, 3, 0);
  rig.session.max_per_conf = 10;
  qwk_scan_packet(*rig.ctx);
  // Ten packed (1-10); the limit is tested before the queue mode, so the
  // scan stops at 11 with the pointer on the tenth.
  EXPECT_EQ(rig.pending[0], 10);
  const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
  ASSERT_EQ(packet.size(), 10u);
  EXPECT_EQ(packet.back().number(), "10");

  // The rest comes next time, from the pointer.
  rig.queue(0, 3, rig.pending[0]);
  qwk_scan_packet(*rig.ctx);
  EXPECT_EQ(rig.pending[0], 25);
  // 11 is left out by the queue mode, 12, 14, ... 24 packed; 25 is for
  // someone else and still moves the pointer.
  EXPECT_EQ(read_packet(read_file(rig.in_work("MESSAGES.DAT"))).size(), 7u);
}

// Conferences 0 and 2 of four messages each, both queued.
void two_queued_conferences_of_four(QwkRig &rig) {
  // Public mail to "All" passes the private check and needs no addressee match in mode 1, so only
  // the limits under test can hold a message back.
  std::vector<Msg> messages(4, Msg{"Somebody", "All", "S", std::string("T") + '\0'});
  rig.conference(0, messages);
  rig.conference(2, messages);
  rig.queue(0, 1, 0);
  rig.queue(2, 1, 0, 0, false);
}

TEST(PacketBuilder, LimitPerPacketStopsEveryLaterConference) {
  QwkRig rig;
  two_queued_conferences_of_four(rig);
  rig.session.max_per_packet = 6;
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  EXPECT_EQ(scan.messages, 6);
  EXPECT_EQ(rig.pending[0], 4);
  EXPECT_EQ(rig.pending[2], 2);
  EXPECT_EQ(read_file(rig.in_work("002.NDX")).size(), 10u);
}

// Limits beyond what 16 bits hold are limits like any other: they bound
// nothing here, and every queued message is packed.
TEST(PacketBuilder, LimitsAbove32767PackEverything) {
  for (const std::int32_t limit : {32768, 65536, 100000}) {
    QwkRig rig;
    two_queued_conferences_of_four(rig);
    rig.session.max_per_conf = limit;
    rig.session.max_per_packet = limit;
    EXPECT_EQ(qwk_scan_packet(*rig.ctx).messages, 8) << limit;
  }
}

// A packet past the 511-block buffer: headers patched in the file as well
// as in the buffer; every index record names its message's header block.
TEST(PacketBuilder, LargePacketChainsAndIndexesRight) {
  // Two conferences of 700 messages fill the 511-block buffer many times over, so flushes fall in
  // the middle of messages.
  QwkRig rig([](mkbbs::BbsOptions &o) {
    o.conferences = 2;
    o.messages = 700;
    o.length = 700;
  });
  rig.queue(0, 1, 0);
  rig.queue(1, 1, 0, 0, false);
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  bool ok = false;
  const std::string bytes = read_file(rig.in_work("MESSAGES.DAT"));
  const auto packet = read_packet(bytes, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(static_cast<std::int32_t>(packet.size()), scan.messages);
  EXPECT_EQ(static_cast<std::int64_t>(bytes.size() / 128), scan.blocks);
  // Messages whose header went out with one buffer and whose last block
  // with a later one: their header was patched in the file.
  int straddling = 0;
  for (const auto &m : packet) {
    // Both sides give the number of the 511-block buffer load, from block numbers counted from 1.
    // The last block is block + blocks - 1, less one more to count from 0. A header in block 511
    // with one block of text gives 510 / 511 = 0 and 511 / 511 = 1, so it straddles.
    if ((m.block - 1) / 511 != (m.block + m.blocks - 2) / 511) {
      ++straddling;
    }
  }
  // Without at least one such message the seek-and-rewrite branch of patch_header would go
  // untested.
  EXPECT_GT(straddling, 0);

  // The position runs on across both conferences: messages are packed in conference order, so the
  // index files read one after the other list them in packet order.
  std::size_t at = 0;
  for (int c = 0; c < 2; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.NDX", c);
    const std::string ndx = read_file(rig.in_work(name));
    for (std::size_t r = 0; r < ndx.size() / 5; ++r, ++at) {
      ASSERT_LT(at, packet.size());
      EXPECT_EQ(testing::mbf_value(reinterpret_cast<const std::uint8_t *>(ndx.data() + r * 5)),
                static_cast<double>(packet[at].block));
      EXPECT_EQ(static_cast<int>(ndx[r * 5 + 4]), c);
      EXPECT_EQ(packet[at].header.conference, c);
    }
  }
  EXPECT_EQ(at, packet.size());
}

// Every message of a packet that spans many runs of index entries and
// headers and many pieces of the text files carries the text its header
// names, as read straight from the conference's files and expanded by the
// plain transcription of the codec.
TEST(PacketBuilder, EveryTextIsTheOneItsHeaderNames) {
  QwkRig rig([](mkbbs::BbsOptions &o) {
    o.conferences = 2;
    o.messages = 700;
    o.length = 700;
  });
  rig.queue(0, 1, 0);
  rig.queue(1, 1, 0, 0, false);
  rig.session.max_per_conf = 32767;
  rig.session.max_per_packet = 32767;
  qwk_scan_packet(*rig.ctx);
  const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
  ASSERT_GT(packet.size(), 1000u);
  std::size_t compared = 0;
  for (int c = 0; c < 2; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "/MWORK/M%04d.", c + 1);
    const std::string headers = read_file(rig.bbs.main_dir + name + "PTR");
    const std::string texts = read_file(rig.bbs.main_dir + name + "TXT");
    for (const auto &m : packet) {
      if (m.header.conference != c) {
        continue;
      }
      const std::int32_t number = std::stoi(m.number());
      store::MessageHeader h{};
      std::size_t at = 0;
      for (; at + sizeof h <= headers.size(); at += sizeof h) {
        std::memcpy(&h, headers.data() + at, sizeof h);
        if (h.number == number) {
          break;
        }
      }
      ASSERT_LT(at, headers.size()) << number;
      store::StoredTextHeader stored{};
      const auto offset = static_cast<std::size_t>(h.text_offset.get());
      std::memcpy(&stored, texts.data() + offset, sizeof stored);
      codec::reference::Bytes data(
          texts.begin() + static_cast<std::ptrdiff_t>(offset + sizeof stored),
          texts.begin() + static_cast<std::ptrdiff_t>(offset + sizeof stored + stored.length));
      if (stored.kind == store::kTextLzss) {
        data = codec::reference::ReferenceExpander().expand(data);
      }
      std::vector<std::string> lines;
      for (std::size_t i = 0; i < data.size() && data[i] != 0;) {
        std::size_t end = i;
        while (end < data.size() && data[end] != 0) {
          ++end;
        }
        lines.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(i),
                           data.begin() + static_cast<std::ptrdiff_t>(end));
        i = end + 1;
      }
      // Codes stay out of this comparison; network and attachment lines
      // come before the text.
      if (lines.empty() || std::string(data.begin(), data.end()).find('@') != std::string::npos) {
        continue;
      }
      ASSERT_GE(m.lines.size(), lines.size()) << number;
      EXPECT_TRUE(
          std::equal(lines.begin(), lines.end(), m.lines.end() - static_cast<std::ptrdiff_t>(lines.size())))
          << "message " << number << " of conference " << c;
      ++compared;
    }
  }
  EXPECT_GT(compared, 900u);
}

// Block numbers and message numbers past 32,767.
TEST(PacketBuilder, ThirtyTwoBitCountsAndNumbers) {
  QwkRig rig([](mkbbs::BbsOptions &o) {
    o.conferences = 1;
    o.messages = 40000;
    o.length = 1200;
  });
  rig.queue(0, 1, 33000);
  rig.session.max_per_conf = 32767;
  rig.session.max_per_packet = 32767;
  const ScanResult scan = qwk_scan_packet(*rig.ctx);
  EXPECT_GT(scan.blocks, 32767);
  const std::string ndx = read_file(rig.in_work("000.NDX"));
  ASSERT_EQ(static_cast<std::int32_t>(ndx.size() / 5), scan.messages);
  const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(testing::mbf_value(reinterpret_cast<const std::uint8_t *>(ndx.data() + ndx.size() - 5)),
            static_cast<double>(packet.back().block));
  EXPECT_GT(packet.back().block, 32767);
  EXPECT_EQ(std::stoi(packet.front().number()), 33001);
  EXPECT_EQ(rig.pending[0], 40000);
}

TEST(PacketBuilder, LongLinesGoOutInPiecesOf511) {
  QwkRig rig;
  std::string long_line;
  // The alphabet repeats every 26 characters, which does not divide 511, so each piece starts on a
  // different letter and a repeated or shifted piece would show.
  for (int i = 0; i < 1200; ++i) {
    long_line += static_cast<char>('a' + i % 26);
  }
  rig.conference(0, {Msg{rig.user_name(3), "All", "Long", long_line + '\0' + "after" + '\0'}});
  rig.queue(0, 1, 0);
  qwk_scan_packet(*rig.ctx);
  const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
  ASSERT_EQ(packet.size(), 1u);
  ASSERT_EQ(packet[0].lines.size(), 4u);
  EXPECT_EQ(packet[0].lines[0], long_line.substr(0, 511));
  EXPECT_EQ(packet[0].lines[1], long_line.substr(511, 511));
  // 1200 characters split into 511, 511 and the remaining 178, each ended as a line of its own.
  EXPECT_EQ(packet[0].lines[2], long_line.substr(1022));
  EXPECT_EQ(packet[0].lines[3].substr(0, 5), "after");
}

// An attachment named like the caller's reply file would be taken for his
// by an upload that follows the download.
TEST(PacketBuilder, AttachmentOutsideMworkOrOverAPacketFileIsNotCopied) {
  QwkRig rig;
  // The files really exist, so a missing copy in the work directory shows that the name was
  // refused and not that nothing was there to copy.
  testing::write_file(rig.bbs.main_dir + "/SECRET.TXT", "not for callers");
  testing::write_file(rig.mwork("MESSAGES.DAT"), "an attachment named like the packet");
  testing::write_file(rig.mwork("HARBOR.MSG"), "another user's reply file");
  testing::write_file(rig.mwork("harbor.msg"), "another user's reply file");
  std::vector<Msg> messages;
  // The first three names leave MWORK by a separator or a drive. MESSAGES.DAT is one of the
  // packet's own files, and HARBOR.MSG is the caller's reply file, tried in both cases because DOS
  // names ignore case. ATTACH.TXT is the ordinary name that must still be copied.
  for (const char *name : {"..\\SECRET.TXT", "../SECRET.TXT", "C:SECRET.TXT", "MESSAGES.DAT", "ATTACH.TXT",
                           "HARBOR.MSG", "harbor.msg"}) {
    Msg m{rig.user_name(3), "All", "File", std::string("x") + '\0'};
    m.attachment = name;
    messages.push_back(m);
  }
  rig.conference(0, messages);
  rig.queue(0, 1, 0);
  qwk_scan_packet(*rig.ctx);
  EXPECT_FALSE(std::filesystem::exists(rig.in_work("SECRET.TXT")));
  EXPECT_FALSE(std::filesystem::exists(rig.dir.path() + "/SECRET.TXT"));
  EXPECT_TRUE(std::filesystem::exists(rig.in_work("ATTACH.TXT")));
  EXPECT_FALSE(std::filesystem::exists(rig.in_work("HARBOR.MSG")));
  EXPECT_FALSE(std::filesystem::exists(rig.in_work("harbor.msg")));
  const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
  ASSERT_EQ(packet.size(), 7u);  // MESSAGES.DAT itself was not overwritten
  // The notice is added before the copy is decided, so a refused name still appears in the text
  // exactly as stored.
  EXPECT_EQ(packet[0].lines[0], "*** ..\\SECRET.TXT was attached to this message. ***");
  EXPECT_EQ(packet[3].lines[0], "*** MESSAGES.DAT was attached to this message. ***");
}

TEST(PacketBuilder, AtCodesOnlyForPrivilegedAuthors) {
  QwkRig rig;
  const std::string text = "Hello @USER@ of @BOARDNAME@";
  // The sysop (record 1) has security 255, above the system's @-code level;
  // record 3's is below it.
  ASSERT_GE(rig.users[0].security, 100);
  rig.users[2].security = 10;
  {
    std::fstream f(rig.mwork("USERS.DAT"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2 * 256);
    f.write(reinterpret_cast<const char *>(&rig.users[2]), 256);
  }
  rig.conference(0, {Msg{rig.user_name(1), "All", "Codes", text + '\0'},
                     Msg{rig.user_name(3), "All", "Codes", text + '\0'},
                     Msg{"Nobody Known", "All", "Codes", text + '\0'}});
  rig.queue(0, 1, 0);
  qwk_scan_packet(*rig.ctx);
  const auto packet = read_packet(read_file(rig.in_work("MESSAGES.DAT")));
  ASSERT_EQ(packet.size(), 3u);
  char expanded[kExpandedLineSize];
  std::snprintf(expanded, sizeof expanded, "%s", text.c_str());
  rig.session.caller_record = rig.store->user_read(rig.bbs.caller_recno);
  atcode_expand_line(*rig.ctx, expanded, sizeof expanded);
  ASSERT_NE(std::string(expanded), text);
  EXPECT_NE(std::string(expanded).find(rig.caller()), std::string::npos);  // the caller's data
  EXPECT_EQ(packet[0].lines[0], expanded);
  EXPECT_EQ(packet[1].lines[0], text);
  EXPECT_EQ(packet[2].lines[0], text);
}

TEST(PacketBuilder, BlankKeyAbandonsTheScan) {
  QwkRig rig;
  rig.conference(
      0, {Msg{"A", "All", "S", std::string("T") + '\0'}, Msg{"A", "All", "S", std::string("T") + '\0'}});
  rig.queue(0, 1, 0);
  rig.rig.m->scripted_keys->type(" ");
  auto &line = rig.rig.go_remote();
  qwk_build_packet(*rig.ctx);
  EXPECT_EQ(rig.downloaded, 0);
  EXPECT_EQ(rig.sup(0).last_read, 0);
  EXPECT_EQ(line.sent.find("Download This Packet"), std::string::npos);
  EXPECT_EQ(line.sent.substr(line.sent.size() - 4), "\n\r\n\r");
}

TEST(PacketBuilder, CarrierLostDuringTheScanEndsTheDoor) {
  QwkRig rig;
  rig.conference(0, {Msg{"A", "All", "S", std::string("T") + '\0'}});
  rig.queue(0, 1, 0);
  // The carrier is checked only for a remote caller, ahead of each index entry, so one queued
  // message is enough to reach the exit with code 0.
  auto &line = rig.rig.go_remote();
  line.carrier_for_checks = line.carrier_checks;
  EXPECT_EQ(rig.rig.exit_code_of([&] { qwk_scan_packet(*rig.ctx); }), 0);
}

TEST(PacketBuilder, ProgressTable) {
  QwkRig rig;
  rig.conference(0, {Msg{"A", "All", "S", std::string("T") + '\0'},
                     Msg{"A", rig.caller(), "S", std::string("T") + '\0'}});
  rig.queue(0, 1, 0);
  auto &line = rig.rig.go_remote();
  qwk_scan_packet(*rig.ctx);
  const std::string s = testing::without_colour(line.sent);
  EXPECT_NE(s.find("Press <SPACE> to abort."), std::string::npos);
  EXPECT_NE(s.find("Conference                                High   Number    Last    Msgs    Your"),
            std::string::npos);
  EXPECT_NE(s.find("Main Board" + std::string(30, ' ') + "     2   " + "     2  " + "     0       " + "|"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\b\b\b\b\b     2       1\n\r"), std::string::npos);
}

}  // namespace
}  // namespace satchel::qwk
