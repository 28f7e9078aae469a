// mkbbs: writes a sample Harbor BBS tree for the demo, the tests and the
// benchmarks.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/mkbbs/bbs_builder.h"

namespace {

constexpr const char *kUsage =
    "usage: mkbbs --out DIR [--preset tiny|demo|bench] [--users N] [--conferences N]\n"
    "             [--messages N] [--length N] [--file-areas N] [--node N] [--seed N]\n"
    "             [--id PACKETID] [--no-aliases] [--empty-last] [--door32 HANDLE]\n"
    "\n"
    "Writes a complete sample Harbor BBS into DIR (which must be empty or missing):\n"
    "users, conferences with --messages messages each (about --length bytes of\n"
    "text each, some LZSS-stored), file areas, screens, bulletins, the node\n"
    "directory NODE<n> with its drop file and SATCH<n>.CFG. The same options\n"
    "give the same bytes. Presets: tiny (4 users, 4 x 6 messages), demo (the\n"
    "default: 12 users, 6 x 25), bench (200 users, 20 x 50000 = a million\n"
    "messages); options after a preset change it. --door32 HANDLE also writes\n"
    "DOOR32.SYS for a telnet caller on the inherited descriptor HANDLE and makes\n"
    "SATCH<n>.CFG read it.\n";

bool number(const char *text, long long lo, long long hi, long long &value) {
  char *end = nullptr;
  value = std::strtoll(text, &end, 10);
  return end != text && *end == '\0' && value >= lo && value <= hi;
}

}  // namespace

int main(int argc, char **argv) {
  satchel::mkbbs::BbsOptions options;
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
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mkbbs: %s needs a value\n%s", arg.c_str(), kUsage);
      return 2;
    }
    const char *value = argv[++i];
    long long n = 0;
    auto want = [&](long long lo, long long hi) {
      if (!number(value, lo, hi, n)) {
        std::fprintf(stderr, "mkbbs: %s %s: not a number from %lld to %lld\n", arg.c_str(), value,
                     lo, hi);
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
    } else if (arg == "--seed") {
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
  try {
    const auto s = satchel::mkbbs::build_bbs(options);
    std::printf("mkbbs: %s: %d users, %d conferences, %lld messages (%lld LZSS-stored, %lld bytes of text)\n",
                s.main_dir.c_str(), options.users, options.conferences,
                static_cast<long long>(s.messages), static_cast<long long>(s.compressed),
                static_cast<long long>(s.text_bytes));
    std::printf("mkbbs: caller %s (record %d); start the door in %s with %s\n", s.caller.c_str(),
                s.caller_recno, s.node_dir.c_str(), s.config_file.c_str());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
  }
  return 0;
}
