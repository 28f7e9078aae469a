// mkbbs: writes a sample Harbor BBS tree for the demo, the tests and the
// benchmarks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/mkbbs/bbs_builder.h"

namespace {

constexpr const char *kUsage =
    "usage: mkbbs --out DIR [--preset tiny|demo|bench] [--users N] [--conferences N]\n"
    "             [--messages N] [--length N] [--file-areas N] [--node N] [--nodes N]\n"
    "             [--seed N] [--id PACKETID] [--no-aliases] [--empty-last]\n"
    "             [--remote | --door32 HANDLE]\n"
    "       mkbbs --out DIR --add-node N [--remote | --door32 HANDLE]\n"
    "\n"
    "Writes a complete sample Harbor BBS into DIR (which must be empty or missing):\n"
    "users, conferences with --messages messages each (about --length bytes of\n"
    "text each, some LZSS-stored), file areas, screens, bulletins, --nodes nodes\n"
    "(from --node on, default 1) each with its directory NODE<n> holding NWORK\n"
    "and the drop file, and the door's start directory SATCHEL, shared by all\n"
    "nodes, with SATCH<n>.CFG and the door script DOOR<n>.SH of each. The same\n"
    "options give the same bytes. Presets: tiny (4 users, 4 x 6 messages), demo\n"
    "(the default: 12 users, 6 x 25), bench (200 users, 20 x 50000 = a million\n"
    "messages); options after a preset change it.\n"
    "\n"
    "The drop file HARBOR.SYS describes a local caller at the console, or with\n"
    "--remote a caller on COM1, whose door script gives the door its standard\n"
    "input and output as COM1 (SATCHEL_COM1=fd:0, for a telnet or ssh daemon).\n"
    "--door32 HANDLE also writes DOOR32.SYS for a telnet caller on the inherited\n"
    "descriptor HANDLE and makes SATCH<n>.CFG read it. --add-node N adds node N\n"
    "to the BBS in DIR for the caller of its lowest node.\n";

// The door the scripts run: the satchel installed beside this mkbbs, else
// the one on PATH.
std::string door_program() {
  // The error_code overload keeps a failed read of the link from throwing, which matters because
  // main calls this outside its try block. The link names the running executable itself, so the
  // lookup beside it does not depend on the current directory or on how mkbbs was started.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = self.parent_path() / "satchel";
    if (::access(beside.c_str(), X_OK) == 0) {
      return beside.string();
    }
  }
  return "satchel";
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error, because its iterator equals the end iterator at once.
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts the text only if strtoll consumes all of it: "12x" stops at the x and fails, and a text
// without digits leaves end at its start and fails too. value is overwritten even when the result
// is false.
bool number(const char *text, long long lo, long long hi, long long &value) {
  char *end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && value >= lo && value <= hi;
}

}  // namespace

// Exit status is 0 after success or --help, 2 for a bad command line and 1 when building or adding
// throws. Options take effect from left to right, so of two settings of the same field the later
// one stands.
int main(int argc, char **argv) {
  satchel::mkbbs::BbsOptions options;
  bool adding = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--empty-last") {
      options.empty_last = true;
      continue;
    }
    if (arg == "--no-aliases") {
      options.aliases = false;
      continue;
    }
    if (arg == "--remote") {
      options.remote = true;
      continue;
    }
    // Options without a value have to be matched above this point; one tested below would fail
    // here as the last argument or swallow the argument after it.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mkbbs: %s needs a value\n%s", arg.c_str(), kUsage);
      return 2;
    }
    const char *value = argv[++i];
    long long n = 0;
    // Works on arg, value and n of the current turn through its reference capture. It ends the
    // process itself on bad input, so the branches below can assign its result unchecked. The
    // bounds they pass all fit an int, so the cast loses nothing.
    auto want = [&](long long lo, long long hi) {
      if (!number(value, lo, hi, n)) {
        std::fprintf(stderr, "mkbbs: %s %s: not a number from %lld to %lld\n", arg.c_str(), value, lo, hi);
        std::exit(2);
      }
      return static_cast<int>(n);
    };
    if (arg == "--out") {
      options.out = value;
    } else if (arg == "--preset") {
      if (!satchel::mkbbs::apply_preset(value, options)) {
        std::fprintf(stderr, "mkbbs: unknown preset %s\n", value);
        return 2;
      }
    } else if (arg == "--users") {
      options.users = want(1, 32767);
    } else if (arg == "--conferences") {
      options.conferences = want(0, 9999);
    } else if (arg == "--messages") {
      options.messages = want(0, 2000000);
    } else if (arg == "--length") {
      options.length = want(1, 16000);
    } else if (arg == "--file-areas") {
      options.file_areas = want(0, 99);
    } else if (arg == "--node") {
      options.node = want(1, 999);
    } else if (arg == "--nodes") {
      options.nodes = want(1, 999);
    } else if (arg == "--add-node") {
      // Shares options.node with --node; adding alone decides which builder call runs later.
      options.node = want(1, 999);
      adding = true;
    } else if (arg == "--seed") {
      // Parsed without want, whose int result would cut off a large seed. The upper bound is the
      // largest long long, so of the well-formed numbers only negative ones are refused.
      if (!number(value, 0, 0x7FFFFFFFFFFFFFFFLL, n)) {
        std::fprintf(stderr, "mkbbs: --seed %s: not a number\n", value);
        return 2;
      }
      options.seed = static_cast<std::uint64_t>(n);
    } else if (arg == "--door32") {
      options.door32_handle = want(0, 999999);
    } else if (arg == "--id") {
      options.packet_id = value;
    } else {
      std::fprintf(stderr, "mkbbs: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (options.out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Set after the loop, so no option or preset can change these two fields, and both modes get
  // them.
  options.satchel_program = door_program();
  options.shared_start_dir = true;
  try {
    // Both calls yield one result type, so the caller and node report below serves a new tree and
    // an added node alike.
    const auto s = adding ? satchel::mkbbs::add_node(options) : satchel::mkbbs::build_bbs(options);
    // With --add-node the totals are left out: options.users and options.conferences need not
    // describe a tree that already exists.
    if (!adding) {
      std::printf(
          "mkbbs: %s: %d users, %d conferences, %lld messages (%lld LZSS-stored, %lld bytes of text)\n",
          s.main_dir.c_str(), options.users, options.conferences, static_cast<long long>(s.messages),
          static_cast<long long>(s.compressed), static_cast<long long>(s.text_bytes));
    }
    std::printf("mkbbs: caller %s (record %d); every node's door starts in %s\n", s.caller.c_str(),
                s.caller_recno, s.start_dir.c_str());
    // Each door script is read back from disk, so the output shows what was really written. The
    // temporary string lives until printf returns, which keeps its c_str pointer valid.
    for (const auto &node : s.nodes) {
      std::printf("\nmkbbs: node %d (%s), door script %s:\n%s", node.node, node.node_dir.c_str(),
                  node.door_script.c_str(), file_text(node.door_script).c_str());
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
