// Multitasker detection and time-slice release: an idle wait gives the rest
// of its slice back to whatever runs the door beside other programs.
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace satchel::doorkit {

enum MtKind : std::int16_t {
  MT_NONE = 0,
  MT_DESQVIEW = 1,
  MT_WINDOWS = 2,
  MT_OS2_20 = 3,
  MT_OS2_21 = 4,
};

class Multitasker {
 public:
  explicit Multitasker(platform::Machine &machine) : m_(machine) {}

  // Probes for each multitasker in turn; the first that answers is kept.
  MtKind mt_detect();
  // Gives the rest of the time slice away (nothing when none was found).
  void mt_release();
  [[nodiscard]] MtKind mt_kind() const { return kind_; }

 private:
  platform::Machine &m_;
  MtKind kind_ = MT_NONE;
};

}  // namespace satchel::doorkit
