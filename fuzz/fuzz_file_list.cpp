// Arbitrary bytes as a file area's list file, the first eight as the
// caller's last-call date: the list is read in chunks of 825 records with
// every entry taken exactly once (an entry starts at the first record and
// at every record that does not start with a blank), no entry longer than
// 201 lines of at most 76 characters, and the listing writes NEWFILES.DAT
// and nothing else.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_max_len.h"
#include "fuzz/qwk_fuzz_rig.h"
#include "qwk/new_files.h"

using namespace satchel;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // Past two chunks of 825 records of 78 bytes.
  fuzz::default_max_len(argc, argv, "-max_len=140000");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzz::QwkFuzzRig rig(1);
  if (size < 8) {
    return 0;
  }
  store::set_text(rig.session.caller_record.last_date, std::string(reinterpret_cast<const char *>(data), 8));
  const std::string list(reinterpret_cast<const char *>(data + 8), size - 8);
  rig.tree.write("LIST1.DIR", list);

  const std::size_t records = list.size() / qwk::kListRecordSize;
  std::size_t starts = 0;
  for (std::size_t i = 0; i < records; ++i) {
    if (i == 0 || list[i * qwk::kListRecordSize] != ' ') {
      ++starts;
    }
  }

  qwk::FileList reader(rig.files);
  reader.start(rig.files.shared_fopen(rig.tree.host("LIST1.DIR"), "rb", store::kDenyNone));
  std::size_t entries = 0;
  while (const std::int32_t lines = qwk::filelist_next_entry(reader)) {
    if (lines < 1 || lines > qwk::kEntryLines || ++entries > starts) {
      std::abort();
    }
    for (std::int32_t k = 0; k < lines; ++k) {
      if (strnlen(reader.line(k), qwk::kEntryLineSize) > qwk::kListLineWidth) {
        std::abort();
      }
    }
  }
  if (entries != starts || reader.consumed != static_cast<std::int32_t>(records)) {
    std::abort();
  }
  reader.file.reset();

  qwk::qwk_new_files(*rig.ctx);
  if (rig.ctx->spinner_running) {
    std::abort();
  }
  rig.clear_work({"NEWFILES.DAT"});
  return 0;
}
