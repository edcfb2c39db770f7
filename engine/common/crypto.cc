/*
 * Computes SHA-256 digests, HMAC-SHA256 tags and random bytes through OpenSSL and returns each in
 * the lower-case hexadecimal form HexEncode produces, while HexDecode turns such text back into
 * bytes. Bytes and View only reinterpret pointers between char and unsigned char, so data passes
 * to and from OpenSSL without copying.
 */
#include "engine/common/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tamor {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Either case is accepted; any other character gives -1, which HexDecode turns into failure.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string_view View(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

}  // namespace

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xA7 becomes 'a' then '7'.
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  // Checked first so the pair loop never reads past the end.
  if (hex.size() % 2 != 0) return Fail("invalid hex");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]);
    const int lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid hex");
    // For "7F": hi is 7, lo is 15, so the byte is 0x7F.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(Bytes(data), data.size(), digest);
  return HexEncode(View(digest, sizeof digest));
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(message), message.size(), mac, &len);
  return HexEncode(View(mac, len));
}

Result<std::string> RandomHex(size_t n) {
  std::string bytes(n, '\0');
  // With n of zero the source is not consulted and the result is empty text.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    return Fail("random source failed");
  }
  return HexEncode(bytes);
}

}  // namespace tamor
