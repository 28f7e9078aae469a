// A sample BBS made by mkbbs whose drop file puts the caller on COM1 at
// 2400 bps, for the tests of a door serving a remote caller.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_door.h"
#include "tools/mkbbs/bbs_builder.h"

namespace satchel::e2e {

// A sample BBS whose drop file puts the caller on COM1 at 2400 bps.
struct RemoteBbs {
  RemoteBbs() {
    mkbbs::BbsOptions options;
    mkbbs::apply_preset("tiny", options);
    options.out = dir.path() + "/bbs";
    bbs = mkbbs::build_bbs(options);
    const std::string path = bbs.node_dir + "/HARBOR.SYS";
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find("\r\n", at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 2;
    }
    lines.at(11) = "1";     // port
    lines.at(12) = "2400";  // rate
    std::string out;
    for (const std::string &l : lines) {
      out += l + "\r\n";
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
  }
  ScratchDir dir;
  mkbbs::BbsSummary bbs;
};

}  // namespace satchel::e2e
