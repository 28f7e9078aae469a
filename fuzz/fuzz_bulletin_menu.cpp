// Arbitrary bytes as the node's bulletin menus and as the bulletins
// themselves: byte 0 gives the caller's security level, byte 1 whether ANSI
// is on; the rest up to the first NUL is BULLETIN.MNU (and DOORBULL.MNU),
// what follows is the text of every bulletin and of the news. Whatever they
// hold, the search ends, and the work directory gets nothing but packet
// files BLT-0.<k> and BLT-1.<k> with k from 1 to 99 and BBSNEWS.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_max_len.h"
#include "fuzz/qwk_fuzz_rig.h"
#include "qwk/bulletins.h"

using namespace satchel;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzz::default_max_len(argc, argv, "-max_len=20000");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static fuzz::QwkFuzzRig rig;
  static bool files_made = false;
  const platform::DosDateTime later{2030, 1, 1, 0, 0, 0, 0, 2};
  if (size < 2) {
    return 0;
  }
  rig.session.caller_record.security = data[0];
  doorkit::DoorInfo info = rig.kit.info();
  info.ansi = data[1] & 1;
  rig.kit.set_info(info);
  const std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
  const std::size_t split = rest.find('\0');
  const std::string menu = rest.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : rest.substr(split + 1);

  rig.tree.write("NODE1/NWORK/BULLETIN.MNU", menu);
  rig.tree.write("NODE1/NWORK/DOORBULL.MNU", menu);
  for (const char *name :
       {"BULLET1.BBS", "BULLET2.ANS", "BULLET3.BBS", "DRBULL1.BBS", "DRBULL2.BBS", "BBSNEWS.BBS"}) {
    const std::string relative = std::string("DISPLAY/") + name;
    rig.tree.write(relative, text);
    if (!files_made) {
      platform::dos_set_stamp(*rig.machine, rig.tree.host(relative), platform::to_dos_stamp(later));
    }
  }
  files_made = true;

  qwk::qwk_new_bulletins(*rig.ctx);
  qwk::qwk_news(*rig.ctx);
  if (rig.ctx->spinner_running) {
    std::abort();
  }
  for (const auto &e : std::filesystem::directory_iterator(rig.session.work_dir)) {
    const std::string name = e.path().filename().string();
    bool ok = name == "BBSNEWS";
    for (const char *stem : {"BLT-0.", "BLT-1."}) {
      if (name.rfind(stem, 0) == 0) {
        const int k = std::atoi(name.c_str() + 6);
        ok = ok || (k >= 1 && k <= 99 && name == stem + std::to_string(k));
      }
    }
    if (!ok) {
      std::abort();
    }
  }
  rig.clear_work({"BLT-0.", "BLT-1.", "BBSNEWS"});
  return 0;
}
