/*
 * Decodes standard Base64 by looking each character up in a 256-entry table built at compile time,
 * where -1 marks bytes outside the alphabet, and gathering quanta of four characters that become
 * up to three bytes. A padded quantum must close the input, so any later character fails.
 */
#include "desktop/base64.h"

#include <array>

namespace tamor::desktop {

namespace {

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr auto kTable = MakeTable();

}  // namespace

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  size_t have = 0;    // characters of the current quantum
  size_t pad = 0;     // "=" seen in the current quantum
  bool ended = false;  // a padded quantum closed the input
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') continue;
    auto bad = [&] { return Fail("illegal base64 data at input byte " + std::to_string(i)); };
    if (ended) return bad();
    if (c == '=') {
      // One character carries only six bits, less than a byte, so padding needs at least two data
      // characters before it.
      if (have < 2) return bad();
      ++pad;
      quad[have++] = 0;
    } else {
      int8_t v = kTable[static_cast<unsigned char>(c)];
      if (v < 0 || pad > 0) return bad();
      quad[have++] = static_cast<uint32_t>(v);
    }
    if (have == 4) {
      // For "TWE=": 19<<18 | 22<<12 | 4<<6 | 0 = 5071104, giving bytes 77 and 97; the third byte
      // is dropped for the one pad.
      uint32_t n = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<char>(n >> 16));
      if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xff));
      if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
      ended = pad > 0;
      have = 0;
      pad = 0;
    }
  }
  // Characters left over that don't fill a quantum of four fail at the end offset, so unpadded
  // input is refused.
  if (have != 0) return Fail("illegal base64 data at input byte " + std::to_string(text.size()));
  return out;
}

}  // namespace tamor::desktop
