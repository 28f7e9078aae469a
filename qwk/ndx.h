// The packet's index files: one "%03d.NDX" per conference that contributed
// messages and PERSONAL.NDX for the messages addressed to the caller. Each
// holds 5-byte records (the header's block number in Microsoft Binary Format
// single precision and the low byte of the conference number), one per
// packed message in packing order, with no file header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos_file.h"
#include "qwk/context.h"
#include "qwk/qwk_records.h"

namespace satchel::qwk {

// Writes `value` into `destination` (4 bytes, file order) as a Microsoft
// Binary Format single-precision number. The fraction is truncated; whole
// numbers up to 2^24 come out exactly. 0 gives four zero bytes.
void mbf_from_double(std::uint8_t *destination, double value);

// The writer state: the open conference index, the open PERSONAL.NDX and the
// record the builder fills before each write. Every failure is told to the
// caller and ends the program with exit code 1.
class NdxWriter {
 public:
  explicit NdxWriter(QwkContext &ctx) : ctx_(ctx) {}

  // Creates "%03d.NDX" (conference number, 0-based) in the work directory.
  void ndx_open_conference(std::int32_t conference);
  // Writes `record` at position k (from 1) of the open conference index.
  void ndx_write_conference(std::int32_t k);
  void ndx_close_conference();
  // Creates PERSONAL.NDX in the work directory.
  void ndx_open_personal();
  void ndx_write_personal(std::int32_t k);
  void ndx_close_personal();

  [[nodiscard]] bool conference_open() const { return conference_.file != nullptr; }
  [[nodiscard]] bool personal_open() const { return personal_.file != nullptr; }

  NdxRecord record{};

 private:
  // An open index file and its records, kept in memory until the file is
  // closed and then written in one locked transfer: the files are this
  // node's own, in its work directory, and a record per write would cost a
  // lock, a write and an unlock for every message of the packet.
  struct Pending {
    std::unique_ptr<platform::DosFile> file;
    std::vector<std::uint8_t> bytes;
    const char *write_error = "";
  };
  void put(Pending &pending, std::int32_t k);
  void flush_and_close(Pending &pending);
  [[noreturn]] void fail(const char *message);

  QwkContext &ctx_;
  Pending conference_;
  Pending personal_;
};

}  // namespace satchel::qwk
