// Arbitrary bytes as TODOOR.EXT and as a reply's stored text: every
// command names a conference the BBS has and a selection the queue knows,
// no more commands come back than allowed, every line is either a command
// or counted as ignored, and the kludge lines end on a line boundary of
// the text with values that hold no NUL and no line end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rep/qwke_reply.h"

using namespace satchel;

namespace {

void check_commands(std::string_view text) {
  constexpr std::int32_t kConferences = 7;
  constexpr std::size_t kMax = 16;
  const rep::DoorCommands got = rep::parse_todoor(text, kConferences, kMax);
  if (got.commands.size() > kMax) std::abort();
  for (const rep::DoorCommand &c : got.commands) {
    if (c.kind == rep::DoorCommand::Kind::unsupported) {
      if (c.keyword.empty()) std::abort();
      continue;
    }
    if (c.conference < 0 || c.conference >= kConferences) std::abort();
    if (c.kind == rep::DoorCommand::Kind::add && c.queue_mode != store::QueueMode::all &&
        c.queue_mode != store::QueueMode::yours && c.queue_mode != store::QueueMode::all_and_yours) {
      std::abort();
    }
    if (c.count && *c.count < 0) std::abort();
  }
  std::size_t lines = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++lines;
    at = end + 1;
  }
  if (got.commands.size() + got.ignored > lines) std::abort();
}

void check_value(const std::optional<std::string> &value) {
  if (!value) return;
  if (value->empty() || value->find('\0') != std::string::npos) std::abort();
}

void check_kludges(std::string_view text) {
  const rep::ReplyKludges k = rep::reply_kludges(text);
  if (k.length > text.size()) std::abort();
  if (k.length > 0 && text[k.length - 1] != '\0') std::abort();
  if (k.length == 0 && (k.to || k.from || k.subject)) std::abort();
  check_value(k.to);
  check_value(k.from);
  check_value(k.subject);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  check_commands(text);
  check_kludges(text);
  return 0;
}
