/*
 * Checks the number conversion against fixed byte patterns and by converting back, then the index
 * writer by the files it leaves. The writer tests fill the shared `record`, put it at a position
 * counted from 1 and close the index before reading it, since the records reach the disk only at
 * the close.
 */
#include "qwk/ndx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "testkit/qwk_support.h"

namespace satchel::qwk {
namespace {

using testing::mbf_value;
using testing::QwkRig;
using testing::read_file;

std::string bytes_of(double v) {
  std::uint8_t m[4];
  mbf_from_double(m, v);
  return {reinterpret_cast<const char *>(m), 4};
}

TEST(MbfFromDouble, KnownValues) {
  struct Case {
    double value;
    const char *bytes;
  };
  // For 3.0 the double's exponent field is 1024, and 1024 - 894 = 130 gives the last byte 0x82;
  // the fraction .5 gives 0x40 before it. A negative value sets the top bit of the third byte.
  const Case cases[] = {
      {0.0, "\x00\x00\x00\x00"},  {1.0, "\x00\x00\x00\x81"},  {2.0, "\x00\x00\x00\x82"},
      {3.0, "\x00\x00\x40\x82"},  {10.0, "\x00\x00\x20\x84"}, {1234.0, "\x00\x40\x1A\x8B"},
      {-2.0, "\x00\x00\x80\x82"}, {0.5, "\x00\x00\x00\x80"},
  };
  for (const Case &c : cases) {
    // The length is given because the patterns contain zero bytes, which would end a C string
    // early.
    EXPECT_EQ(bytes_of(c.value), std::string(c.bytes, 4)) << c.value;
  }
}

// Block numbers far past the 16-bit range, up to 2^24, come out exactly.
TEST(MbfFromDouble, WholeNumbersUpTo2To24AreExact) {
  for (double v : {32767.0, 32768.0, 32769.0, 40000.0, 65535.0, 65536.0, 65537.0, 100001.0, 1234567.0,
                   16777215.0, 16777216.0}) {
    std::uint8_t m[4];
    mbf_from_double(m, v);
    EXPECT_EQ(mbf_value(m), v);
  }
  // Beyond 2^24 the fraction is cut, never rounded up.
  std::uint8_t m[4];
  mbf_from_double(m, 16777217.0);
  EXPECT_EQ(mbf_value(m), 16777216.0);
}

TEST(NdxWriter, RecordsAtTheirPositions) {
  QwkRig rig;
  NdxWriter ndx(*rig.ctx);
  ndx.ndx_open_conference(7);
  for (int k = 1; k <= 3; ++k) {
    mbf_from_double(ndx.record.block, 1.0 + k);
    ndx.record.conference = 7;
    ndx.ndx_write_conference(k);
  }
  ndx.ndx_close_conference();
  ndx.ndx_open_conference(300);
  // 300 & 0xFF is 44, the 0x2C expected below. The block is not filled again, so it still holds
  // 4.0 from the loop's last pass.
  ndx.record.conference = static_cast<std::uint8_t>(300 & 0xFF);
  ndx.ndx_write_conference(1);
  ndx.ndx_close_conference();
  ndx.ndx_open_personal();
  ndx.ndx_write_personal(1);
  ndx.ndx_close_personal();

  EXPECT_EQ(read_file(rig.in_work("007.NDX")),
            std::string("\x00\x00\x00\x82\x07\x00\x00\x40\x82\x07\x00\x00\x00\x83\x07", 15));
  EXPECT_EQ(read_file(rig.in_work("300.NDX")), std::string("\x00\x00\x00\x83\x2C", 5));
  EXPECT_EQ(read_file(rig.in_work("PERSONAL.NDX")).size(), 5u);
}

TEST(NdxWriter, FileThatCannotBeCreatedEndsTheProgram) {
  QwkRig rig;
  // A directory that already has the index's name makes the open fail.
  std::filesystem::create_directory(rig.in_work("001.NDX"));
  NdxWriter ndx(*rig.ctx);
  auto &line = rig.rig.go_remote();
  EXPECT_EQ(rig.rig.exit_code_of([&] { ndx.ndx_open_conference(1); }), 1);
  EXPECT_NE(line.sent.find("Unable to open: Conference NDX file"), std::string::npos);
}

}  // namespace
}  // namespace satchel::qwk
