// The test double of the machine's disk: a disk that fills up, and a
// program stopped between two of its writes. Every write the door's DOS
// files make (DosFile, and through it every host file of the BBS, the
// packet and the duplicate table) passes here first when the machine has
// one; the real machine has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace satchel::platform {

struct DiskFaults {
  // Bytes the disk still takes; -1 is no limit. Only bytes that make a
  // file longer take room. A write that does not fit puts what does and
  // then fails as a full disk fails (ENOSPC), so a record can land in part,
  // as it would on a real disk.
  std::int64_t room = -1;
  // Called before each write reaches the host, with the number of that
  // write counted from 1 and its length (a test stops the program at one
  // of them, or makes the disk full in the middle of one).
  std::function<void(std::uint64_t write_number, std::size_t bytes)> before_write;
  std::uint64_t writes = 0;
};

}  // namespace satchel::platform
