// The large sample BBS the whole-process benchmarks share, made once per
// run by `packet_bench setup`: 200 conferences of 5,000 messages (a million
// messages), and a caller who may read and post everywhere, has every
// fourth conference queued with kNewPerConference messages new in each,
// and whose record number and name lie in BENCH.CALLER beside the tree.
#pragma once

#include <fstream>
#include <string>

#include "bench/bench_support.h"

namespace satchel::bench {

struct BenchBbs {
  std::string root;  // the directory given to setup
  std::string main_dir;
  std::string node_dir;
  int caller_recno = 0;
  std::string caller;
};

inline BenchBbs load_bench_bbs(const std::string &root) {
  BenchBbs b;
  b.root = root;
  b.main_dir = root + "/bbs";
  b.node_dir = root + "/bbs/NODE1";
  std::ifstream in(root + "/BENCH.CALLER");
  if (!(in >> b.caller_recno)) {
    die("no BENCH.CALLER in " + root + " (run packet_bench setup first)");
  }
  std::getline(in >> std::ws, b.caller);
  return b;
}

// Conferences (0-based) the reply import posts into: ten that the bench
// caller does not collect, open to public messages, without network mail.
inline bool queued(int c) { return c % kQueueEvery == 0; }

}  // namespace satchel::bench
