// The packet's index files: one "%03d.NDX" per conference that contributed
// messages and PERSONAL.NDX for the messages addressed to the caller. Each
// holds 5-byte records (the header's block number in Microsoft Binary Format
// single precision and the low byte of the conference number), one per
// packed message in packing order, with no file header.
#pragma once

#include <cstdint>
#include <memory>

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

  [[nodiscard]] bool conference_open() const { return conference_ != nullptr; }
  [[nodiscard]] bool personal_open() const { return personal_ != nullptr; }

  NdxRecord record{};

private:
  void write_at(platform::DosFile &file, std::int32_t k, const char *error);
  [[noreturn]] void fail(const char *message);

  QwkContext &ctx_;
  std::unique_ptr<platform::DosFile> conference_;
  std::unique_ptr<platform::DosFile> personal_;
};

}  // namespace satchel::qwk
