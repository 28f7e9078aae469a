/*
 * Checks the new-files listing at two depths. Some tests read a list file through
 * filelist_next_entry and look at how entries are cut, trimmed and spread over chunks; others run
 * qwk_new_files for a rigged caller and compare NEWFILES.DAT. The helpers build list files from
 * fixed 78-byte records, so record positions can be counted by hand. The listing tests fill the
 * caller and the areas in the rig before r.load(), and run the listing after it.
 */
#include "qwk/new_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/qwk_extras.h"

namespace satchel::qwk {
namespace {

using testing::crlf;
using testing::ExtrasRig;

// One 78-byte list record: 76 characters and CR LF.
std::string rec(const std::string &text) {
  // Longer text is cut and shorter text is blank-filled, so a record is 78 bytes whatever the
  // text. One byte more or less would shift the records after it.
  std::string r = text.substr(0, 76);
  r.resize(76, ' ');
  return r + "\r\n";
}

// The first line of an entry: name, size, the date at characters 25-32.
std::string first_line(const std::string &name, const std::string &date, const std::string &description) {
  std::string s = name;
  // 13 characters of name, 9 of size and 2 blanks put the date at index 24, the 25th character.
  // F03-07-94.ZIP fills the name field exactly; a longer name would be cut rather than push the
  // date along.
  s.resize(13, ' ');
  s += "    12345";  // to character 22
  s += "  ";
  s += date;  // characters 25-32
  s += "  " + description;
  return s;
}

// Each string in more must start with a blank, or its record would count as the start of another
// entry.
std::string entry(const std::string &name, const std::string &date,
                  const std::vector<std::string> &more = {}) {
  std::string bytes = rec(first_line(name, date, name + " description"));
  for (const std::string &m : more) {
    bytes += rec(m);
  }
  return bytes;
}

// The line of dashes expected under the heading and again at the end of the listing.
const std::string kRule(79, '-');

// The record is zeroed first, so what a test doesn't name stays 0: by default the area is open to
// security 0 and is scanned.
store::FileAreaRecord area(const std::string &name, const std::string &list, std::int16_t security = 0,
                           bool restricted = false, bool no_scan = false) {
  store::FileAreaRecord a{};
  store::set_text(a.name, name);
  store::set_text(a.list_path, list);
  a.security = security;
  a.restricted = restricted ? 1 : 0;
  a.no_scan = no_scan ? 1 : 0;
  return a;
}

// The entries of a list file, one string per entry with its lines joined by
// '|', read through filelist_next_entry.
std::vector<std::string> entries_of(ExtrasRig &r, const std::string &path,
                                    std::vector<std::int32_t> *consumed = nullptr) {
  FileList list(r.files);
  list.start(r.files.shared_fopen(path, "rb", store::kDenyNone));
  std::vector<std::string> out;
  // A count of 0 marks the end of the list, so the assignment is also the loop's test.
  while (const std::int32_t n = filelist_next_entry(list)) {
    std::string e;
    for (std::int32_t i = 0; i < n; ++i) {
      e += (i ? "|" : "") + std::string(list.line(i));
    }
    out.push_back(e);
    // Taken after each entry. The count moves only when a new chunk is read, so equal values mean
    // entries of the same chunk.
    if (consumed) {
      consumed->push_back(list.consumed);
    }
  }
  return out;
}

TEST(NewFiles, EntriesOnOrAfterTheLastCallDate) {
  ExtrasRig r;
  store::set_text(r.users[0].last_date, "03-07-94");
  std::string list;
  // The dates are chosen so that comparing them as text would fail: 12-31-93 sorts after 03-07-94
  // though it is earlier, and 01-01-95 sorts before it though it is later. The call date itself
  // must be listed.
  for (const char *date :
       {"03-06-94", "03-07-94", "02-28-94", "03-08-94", "12-31-93", "04-01-94", "01-01-95"}) {
    list += entry(std::string("F") + date + ".ZIP", date);
  }
  r.tree.write("LIST1.DIR", list);
  r.areas = {area("Uploads", r.tree.host("LIST1.DIR"))};
  r.load();
  qwk_new_files(*r.ctx);
  // Entries keep the order of the list file; they are not sorted by date.
  EXPECT_EQ(r.work_file("NEWFILES.DAT"),
            crlf({"BBS: Harbor Test BBS", "List of new files since: 03-07-94", kRule, "File Area: Uploads",
                  "", first_line("F03-07-94.ZIP", "03-07-94", "F03-07-94.ZIP description"),
                  first_line("F03-08-94.ZIP", "03-08-94", "F03-08-94.ZIP description"),
                  first_line("F04-01-94.ZIP", "04-01-94", "F04-01-94.ZIP description"),
                  first_line("F01-01-95.ZIP", "01-01-95", "F01-01-95.ZIP description"), "", kRule}));
}

TEST(NewFiles, YearsAreTakenToTheirCentury) {
  ExtrasRig r;
  store::set_text(r.users[0].last_date, "12-31-99");
  // By its two digits alone 00 or 26 is below 99, which would drop both newer files. They have to
  // count as 2000 and 2026 against a call in 1999.
  r.tree.write("LIST1.DIR",
               entry("OLD.ZIP", "12-30-99") + entry("NEW.ZIP", "01-05-00") + entry("LATER.ZIP", "06-01-26"));
  r.areas = {area("Uploads", r.tree.host("LIST1.DIR"))};
  r.load();
  qwk_new_files(*r.ctx);
  const std::string text = r.work_file("NEWFILES.DAT");
  EXPECT_EQ(text.find("OLD.ZIP"), std::string::npos);
  EXPECT_NE(text.find("NEW.ZIP"), std::string::npos);
  EXPECT_NE(text.find("LATER.ZIP"), std::string::npos);
}

TEST(NewFiles, WhoGetsWhichArea) {
  ExtrasRig r;
  store::set_text(r.users[0].last_date, "03-07-94");
  // Sits on the edge of two areas below: "Nothing New" wants 20 and is listed, "Too High" wants 21
  // and is not.
  r.users[0].security = 20;
  const std::string a_new = entry("NEW.ZIP", "03-09-94", {"   second line", "      third line  "});
  r.tree.write("LIST1.DIR", entry("OLD.ZIP", "01-01-94", {"   old more"}) + a_new);
  r.tree.write("EMPTY.DIR", "");
  r.tree.write("OLDONLY.DIR", entry("OLD.ZIP", "01-01-94"));
  r.areas = {
      area("Open", r.tree.host("LIST1.DIR")),
      area("Excluded", r.tree.host("LIST1.DIR"), 0, false, true),
      area("Missing List", r.tree.host("NOSUCH.DIR")),
      area("Members Not", r.tree.host("LIST1.DIR"), 0, true),
      area("Members In", r.tree.host("EMPTY.DIR"), 999, true),
      area("Too High", r.tree.host("LIST1.DIR"), 21),
      area("Nothing New", r.tree.host("OLDONLY.DIR"), 20),
      area("Excluded Member", r.tree.host("LIST1.DIR"), 0, true, true),
  };
  // One flag for each area, in the order of r.areas. "Members In" is listed through its flag
  // although it asks for security 999; "Excluded Member" has the flag too, but no_scan still keeps
  // it out.
  r.area_members = {0, 0, 0, 0, 1, 0, 0, 1};
  r.load();
  auto &line = r.kit.go_remote();
  // Without ANSI no colour sequences are mixed into the text compared at the end.
  doorkit::testing::edit_info(r.kit.kit, [&](doorkit::DoorInfo &d) { d.ansi = 0; });
  qwk_new_files(*r.ctx);
  // An area the caller may use gets its heading even with nothing to show: the missing, the empty
  // and the all-old list each give a heading and two empty lines. The continuation "old more" goes
  // out with its old entry.
  EXPECT_EQ(r.work_file("NEWFILES.DAT"),
            crlf({"BBS: Harbor Test BBS", "List of new files since: 03-07-94", kRule, "File Area: Open", "",
                  first_line("NEW.ZIP", "03-09-94", "NEW.ZIP description"), "   second line",
                  "      third line", "", "File Area: Missing List", "", "", "File Area: Members In", "", "",
                  "File Area: Nothing New", "", "", kRule}));
  // 28 characters of text and 2 of line end; what is sent after them is not compared.
  EXPECT_EQ(line.sent.substr(0, 30), "Searching for new files.....\n\r");
}

TEST(NewFiles, AnEntryOfThreeRecordsKeepsTheIndentOfItsContinuations) {
  ExtrasRig r;
  r.load();
  // The list's first record opens an entry even though it starts with blanks. Its leading blanks
  // are dropped, while the continuation lines lose only their trailing ones.
  r.tree.write("LIST.DIR", rec("  " + first_line("A.ZIP", "03-09-94", "text") + "   ") + rec("   second") +
                               rec("    third   ") + entry("B.ZIP", "03-09-94"));
  const auto entries = entries_of(r, r.tree.host("LIST.DIR"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], first_line("A.ZIP", "03-09-94", "text") + "|   second|    third");
}

TEST(NewFiles, AThousandRecordsComeInTwoChunksAndNoEntryTwice) {
  ExtrasRig r;
  r.load();
  // 333 entries of three records (999 records), then one of a single record.
  std::string list;
  std::vector<std::string> names;
  for (int i = 0; i < 333; ++i) {
    names.push_back("F" + std::to_string(1000 + i));
    list += entry(names.back(), "03-09-94", {"  a", "  b"});
  }
  names.push_back("LAST");
  list += entry("LAST", "03-09-94");
  ASSERT_EQ(list.size(), 1000u * 78);
  r.tree.write("BIG.DIR", list);

  std::vector<std::int32_t> consumed;
  const auto entries = entries_of(r, r.tree.host("BIG.DIR"), &consumed);
  ASSERT_EQ(entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entries[i].substr(0, names[i].size()), names[i]) << i;
  }
  // The entry at records 823-825 lies whole inside the first 825 records,
  // yet it is the last one begun there: the first chunk stops before it.
  EXPECT_EQ(consumed[0], 822);
  // 822 records at three to an entry are 274 entries, so index 273 is the last one served from the
  // first chunk.
  EXPECT_EQ(consumed[273], 822);
  // The second chunk starts at entry 274 and takes the remaining 1000 - 822 = 178 records in one
  // go.
  EXPECT_EQ(consumed[274], 1000);
  EXPECT_EQ(entries[274].substr(0, 5), "F1274");
}

TEST(NewFiles, AnEntryCutByTheChunkEndStartsTheNextChunk) {
  ExtrasRig r;
  r.load();
  // 824 single-record entries, then one of five records (824-828), then one.
  std::string list;
  for (int i = 0; i < 824; ++i) {
    list += entry("S" + std::to_string(i), "03-09-94");
  }
  // Only the first of these five records would fit as the 825th of the first chunk.
  list += entry("LONG", "03-09-94", {" 1", " 2", " 3", " 4"});
  list += entry("END", "03-09-94");
  r.tree.write("CUT.DIR", list);
  std::vector<std::int32_t> consumed;
  const auto entries = entries_of(r, r.tree.host("CUT.DIR"), &consumed);
  ASSERT_EQ(entries.size(), 826u);
  // The chunk is ended before LONG, at 824 records, so that its five lines are read together from
  // the next one.
  EXPECT_EQ(consumed[0], 824);
  EXPECT_EQ(entries[824], first_line("LONG", "03-09-94", "LONG description") + "| 1| 2| 3| 4");
  EXPECT_EQ(entries[825].substr(0, 3), "END");
}

TEST(NewFiles, AnEntryOfMoreThan201LinesIsCutAndItsRestPassedOver) {
  ExtrasRig r;
  r.load();
  std::vector<std::string> more;
  // With the first line this makes 251 lines, 50 more than an entry holds.
  for (int i = 0; i < 250; ++i) {
    more.push_back("  more " + std::to_string(i));
  }
  r.tree.write("TALL.DIR", entry("TALL.ZIP", "03-09-94", more) + entry("NEXT.ZIP", "03-09-94"));
  FileList list(r.files);
  list.start(r.files.shared_fopen(r.tree.host("TALL.DIR"), "rb", store::kDenyNone));
  EXPECT_EQ(filelist_next_entry(list), kEntryLines);
  EXPECT_STREQ(list.line(200), "  more 199");
  EXPECT_EQ(filelist_next_entry(list), 1);
  EXPECT_EQ(std::string(list.line(0)).substr(0, 8), "NEXT.ZIP");
  EXPECT_EQ(filelist_next_entry(list), 0);
}

TEST(NewFiles, AnEntryLongerThanAWholeChunkEndsThereAndTheListGoesOn) {
  ExtrasRig r;
  r.load();
  // HUGE.ZIP takes 1901 records, more than two chunks of 825, so passing over its rest has to
  // carry on from one chunk to the next. Ending a chunk before its last entry cannot work here,
  // since this entry alone fills one.
  std::vector<std::string> more(1900, "  continued");
  r.tree.write("HUGE.DIR", entry("A.ZIP", "03-09-94") + entry("HUGE.ZIP", "03-09-94", more) +
                               entry("NEXT.ZIP", "03-09-94"));
  const auto entries = entries_of(r, r.tree.host("HUGE.DIR"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].substr(0, 5), "A.ZIP");
  EXPECT_EQ(entries[1].substr(0, 8), "HUGE.ZIP");
  EXPECT_EQ(entries[2].substr(0, 8), "NEXT.ZIP");
}

TEST(NewFiles, AListThatStartsWithContinuationLinesAndAPartialRecord) {
  ExtrasRig r;
  r.load();
  // The 7 bytes at the end are less than a record; only whole records are counted, so they yield
  // no entry.
  r.tree.write("ODD.DIR", rec("   orphan") + entry("A.ZIP", "03-09-94") + "partial");
  const auto entries = entries_of(r, r.tree.host("ODD.DIR"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "orphan");
  EXPECT_EQ(entries[1].substr(0, 5), "A.ZIP");
}

TEST(NewFiles, ACallerWithoutALastCallDateGetsEveryEntry) {
  ExtrasRig r;
  // B.ZIP has blanks where the digits of its date belong. It is listed all the same, because there
  // is no call date to hold it against.
  r.tree.write("LIST1.DIR", entry("A.ZIP", "03-09-94") + entry("B.ZIP", "  -  -  "));
  r.areas = {area("Uploads", r.tree.host("LIST1.DIR"))};
  r.load();
  qwk_new_files(*r.ctx);
  const std::string text = r.work_file("NEWFILES.DAT");
  EXPECT_NE(text.find("List of new files since: \r\n"), std::string::npos);
  EXPECT_NE(text.find("A.ZIP"), std::string::npos);
  EXPECT_NE(text.find("B.ZIP"), std::string::npos);
}

TEST(NewFiles, ANewFilesFileThatCannotBeCreatedLeavesTheListingOut) {
  ExtrasRig r;
  r.tree.write("LIST1.DIR", entry("A.ZIP", "03-09-94"));
  r.areas = {area("Uploads", r.tree.host("LIST1.DIR"))};
  r.load();
  // A directory of that name makes creating the file fail.
  std::filesystem::create_directory(r.work("NEWFILES.DAT"));
  qwk_new_files(*r.ctx);
  EXPECT_TRUE(std::filesystem::is_directory(r.work("NEWFILES.DAT")));
  // FAREA.DAT was closed again: the next listing opens it afresh and works.
  std::filesystem::remove(r.work("NEWFILES.DAT"));
  qwk_new_files(*r.ctx);
  EXPECT_NE(r.work_file("NEWFILES.DAT").find("A.ZIP"), std::string::npos);
}

}  // namespace
}  // namespace satchel::qwk
