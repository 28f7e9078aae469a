// Arbitrary bytes as a control message from a caller's reply packet: a
// conference number (in range or not), the conference's highest message
// number and the subject (any bytes, NULs and overlong texts included).
// Whatever the subject holds, the command stays inside the caller's record:
// only the reply's conference changes, its pointer never leaves 0..high,
// its queue mode only becomes None or All, and nobody else's record moves.
// The same bytes as a reply text: the duplicate sum never reads past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/rep_fuzz_rig.h"
#include "rep/control.h"
#include "rep/dupes.h"
#include "store/records.h"

using namespace satchel;

namespace {

fuzz::RepFuzzNode *node = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static fuzz::RepFuzzNode made("control");
  node = &made;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  // The duplicate sum over exactly these bytes (ASan sees any read beyond).
  {
    std::vector<std::uint8_t> text(data, data + size);
    (void)rep::dupes_text_crc(text.data(), text.size());
  }

  const std::int32_t conference = static_cast<std::int8_t>(data[0]) % 5;  // -4..4 of 3
  std::int32_t high = 0;
  std::memcpy(&high, data + 1, 4);
  // The door's code is built without coverage feedback, so the command
  // words are put in front for most inputs (in a case the input picks)
  // rather than left for the fuzzer to guess.
  static const char *const kWords[] = {"BLTS ON", "BLTS OFF", "FILES ON", "FILES OFF",
                                       "RESET",   "DROP",     "ADD",      "ADD -"};
  std::string subject;
  std::size_t rest = 5;
  if (size > 6 && (data[5] & 0x0F) < std::size(kWords)) {
    const std::uint8_t lower = data[6];
    std::string word = kWords[data[5] & 0x0F];
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (((lower >> (i % 8)) & 1) != 0 && word[i] >= 'A' && word[i] <= 'Z') {
        word[i] = static_cast<char>(word[i] - 'A' + 'a');
      }
    }
    subject = ((data[5] & 0x10) != 0 ? " " : "") + word;
    rest = 7;
  }
  subject.append(reinterpret_cast<const char *>(data + rest), size - rest);
  (void)rep::rep_is_control(subject);

  const std::string before = fuzz::read_file(node->sup_path());
  rep::rep_control(node->ctx, conference, subject, high);
  const std::string after = fuzz::read_file(node->sup_path());
  if (after.size() != before.size()) {
    std::abort();
  }

  const std::size_t record = static_cast<std::size_t>(node->store.usersup_record_size());
  const std::size_t caller_at = static_cast<std::size_t>(node->bbs.caller_recno - 1) * record;
  for (std::size_t i = 0; i < after.size(); ++i) {
    const bool in_entry = conference >= 0 && conference < node->store.conference_count() &&
                          i >= caller_at + static_cast<std::size_t>(conference) * 10 &&
                          i < caller_at + static_cast<std::size_t>(conference) * 10 + 10;
    if (!in_entry && after[i] != before[i]) {
      std::abort();  // a byte outside the reply's entry changed
    }
  }
  if (conference >= 0 && conference < node->store.conference_count()) {
    const std::size_t at = caller_at + static_cast<std::size_t>(conference) * 10;
    store::UserConfEntry old_entry{};
    store::UserConfEntry new_entry{};
    std::memcpy(&old_entry, before.data() + at, sizeof old_entry);
    std::memcpy(&new_entry, after.data() + at, sizeof new_entry);
    const std::int32_t top = high < 0 ? 0 : high;
    if (new_entry.last_read != old_entry.last_read &&
        (new_entry.last_read < 0 || new_entry.last_read > top)) {
      std::abort();
    }
    if (new_entry.queue_mode != old_entry.queue_mode && new_entry.queue_mode != 0 &&
        new_entry.queue_mode != 1) {
      std::abort();
    }
    if (new_entry.member != old_entry.member || new_entry.waiting != old_entry.waiting) {
      std::abort();
    }
  }
  return 0;
}
