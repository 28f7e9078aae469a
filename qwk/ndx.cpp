// The index files and the conversion of a block number into the readers'
// old floating-point format.
#include "qwk/ndx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace satchel::qwk {

void mbf_from_double(std::uint8_t *destination, double value) {
  std::uint8_t b[8];
  static_assert(sizeof value == sizeof b);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  const std::uint8_t sign = b[7] & 0x80;
  int e = ((b[7] & 0x7F) << 4) | (b[6] >> 4);
  std::uint8_t m[4];
  // The double's exponent bias is 1023, this format's 129 (with the hidden
  // bit counted one place lower): 1023 - 129 = 894.
  if (e != 0) {
    e -= 894;
  }
  m[3] = static_cast<std::uint8_t>(e & 0xFF);
  // The top 24 bits of the double's 52-bit fraction, then one place right
  // to make room for the sign.
  for (int i = 2; i >= 0; --i) {
    m[i] = static_cast<std::uint8_t>((b[i + 4] << 4) | (b[i + 3] >> 4));
  }
  for (int i = 0; i < 2; ++i) {
    m[i] = static_cast<std::uint8_t>((m[i] >> 1) | ((m[i + 1] & 1) << 7));
  }
  m[2] = static_cast<std::uint8_t>((m[2] >> 1) | sign);
  std::memcpy(destination, m, 4);
}

void NdxWriter::fail(const char *message) {
  ctx_.kit.door_puts(message);
  ctx_.machine.exits.exit_program(1);
}

void NdxWriter::ndx_open_conference(std::int32_t conference) {
  ndx_close_conference();
  char name[24];
  std::snprintf(name, sizeof name, "%03d.NDX", static_cast<int>(conference));
  conference_.file = ctx_.files.shared_fopen(name, "w+b", store::kDenyWrite);
  if (!conference_.file) {
    fail("\nUnable to open: Conference NDX file\n\n");
  }
  conference_.bytes.clear();
  conference_.write_error = "\nDisk write error: Conference NDX file\n\n";
}

void NdxWriter::ndx_write_conference(std::int32_t k) { put(conference_, k); }

void NdxWriter::ndx_close_conference() { flush_and_close(conference_); }

void NdxWriter::ndx_open_personal() {
  ndx_close_personal();
  personal_.file = ctx_.files.shared_fopen("PERSONAL.NDX", "w+b", store::kDenyWrite);
  if (!personal_.file) {
    fail("\nUnable to open: PERSONAL.NDX file\n\n");
  }
  personal_.bytes.clear();
  personal_.write_error = "\nDisk write error: PERSONAL.NDX file\n\n";
}

void NdxWriter::ndx_write_personal(std::int32_t k) { put(personal_, k); }

void NdxWriter::ndx_close_personal() { flush_and_close(personal_); }

// Record k at (k - 1) * 5: 32-bit, so packets past 32,767 messages index
// right. A record put past the end leaves zeros between, as a write past
// the end of a file does.
void NdxWriter::put(Pending &pending, std::int32_t k) {
  if (k < 1 || !pending.file) {
    fail(pending.write_error);
  }
  const std::size_t offset = (static_cast<std::size_t>(k) - 1) * sizeof(NdxRecord);
  if (pending.bytes.size() < offset + sizeof record) {
    pending.bytes.resize(offset + sizeof record, 0);
  }
  std::memcpy(pending.bytes.data() + offset, &record, sizeof record);
}

void NdxWriter::flush_and_close(Pending &pending) {
  if (!pending.file) {
    return;
  }
  if (pending.file->seek(0, SEEK_SET) != 0) {
    fail(pending.write_error);
  }
  // At most 65535 bytes a transfer, each under its own lock. As before,
  // what the writes report is not examined.
  const std::uint8_t *at = pending.bytes.data();
  std::size_t left = pending.bytes.size();
  while (left != 0) {
    const std::size_t piece = std::min<std::size_t>(left, 65535 / sizeof(NdxRecord) * sizeof(NdxRecord));
    ctx_.files.locked_fwrite(at, static_cast<std::uint16_t>(piece), 1, *pending.file);
    at += piece;
    left -= piece;
  }
  pending.file->close();
  pending.file.reset();
  pending.bytes.clear();
}

}  // namespace satchel::qwk
