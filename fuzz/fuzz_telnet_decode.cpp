// Arbitrary bytes from a caller's telnet connection: the decoder never gives
// more data than it was given, gives the same data whether the bytes come at
// once or one at a time, answers only with whole option sequences, and the
// data it gives, sent back doubled, decodes to itself again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/telnet.h"

using satchel::platform::TelnetCodec;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  for (const TelnetCodec::Lines lines : {TelnetCodec::Lines::keys, TelnetCodec::Lines::exact}) {
    TelnetCodec whole(TelnetCodec::Role::server, lines);
    (void)whole.opening();
    std::string out;
    std::string reply;
    whole.decode(data, size, &out, &reply);
    if (out.size() > size || reply.size() % 3 != 0) {
      std::abort();
    }
    for (std::size_t i = 0; i < reply.size(); i += 3) {
      if (static_cast<std::uint8_t>(reply[i]) != 255 || static_cast<std::uint8_t>(reply[i + 1]) < 251) {
        std::abort();
      }
    }
    TelnetCodec split(TelnetCodec::Role::server, lines);
    (void)split.opening();
    std::string out_split;
    std::string reply_split;
    for (std::size_t i = 0; i < size; ++i) {
      split.decode(data + i, 1, &out_split, &reply_split);
    }
    if (out_split != out || reply_split != reply) {
      std::abort();
    }
  }
  // A transfer in binary both ways: encoding then decoding is the identity.
  TelnetCodec sender;
  TelnetCodec receiver(TelnetCodec::Role::server, TelnetCodec::Lines::exact);
  static constexpr std::uint8_t kBinary[] = {255, 253, 0, 255, 251, 0};
  std::string ignored;
  std::string ignored_reply;
  sender.decode(kBinary, sizeof kBinary, &ignored, &ignored_reply);
  receiver.decode(kBinary, sizeof kBinary, &ignored, &ignored_reply);
  std::string encoded;
  sender.encode(data, size, &encoded);
  std::string back;
  receiver.decode(reinterpret_cast<const std::uint8_t *>(encoded.data()), encoded.size(), &back,
                  &ignored_reply);
  if (back != std::string(reinterpret_cast<const char *>(data), size)) {
    std::abort();
  }
  return 0;
}
