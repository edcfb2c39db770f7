/*
 * Computes SHA-256 and SHA-512 digests and HMAC-SHA256 and HMAC-SHA512 tags through OpenSSL, and
 * reads the random source. Both HMAC functions go through HmacHex with the digest chosen by the
 * caller, and every hexadecimal result comes from HexLower. Sha256 alone returns raw bytes, which
 * Sha256Hex then encodes; RandomHex likewise builds on RandomBytes and passes its failure straight
 * out.
 */
#include "engine/common/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tamor {
namespace {

// HMAC fails only when it cannot allocate; nothing is signed then (empty text).
std::string HmacHex(const EVP_MD* md, std::string_view key, std::string_view data) {
  // Large enough for any OpenSSL digest, including SHA-512's 64 bytes; len receives the actual
  // size, 32 or 64.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), mac, &len) == nullptr) {
    return {};
  }
  return HexLower(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace

std::string Sha256(std::string_view data) {
  // The digest is written straight into the string's 32-byte buffer, so the result holds raw
  // bytes, not text.
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string Sha256Hex(std::string_view data) { return HexLower(Sha256(data)); }

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  return HmacHex(EVP_sha256(), key, message);
}

std::string Sha512Hex(std::string_view data) {
  unsigned char md[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return HexLower(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

std::string HmacSha512Hex(std::string_view key, std::string_view data) { return HmacHex(EVP_sha512(), key, data); }

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    // High nibble first: byte 0x0F becomes '0' then 'f'.
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  const auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An odd count fails before the loop, which reads digits in pairs.
  if (hex.size() % 2 != 0) return Fail("invalid hex");
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = value(hex[i]);
    const int lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return Fail("invalid hex");
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // A zero count skips the source and yields empty text.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("random source failed");
  }
  return out;
}

Result<std::string> RandomHex(size_t n) {
  // On failure TAMOR_ASSIGN returns the error from this function before anything is encoded.
  TAMOR_ASSIGN(const std::string bytes, RandomBytes(n));
  return HexLower(bytes);
}

}  // namespace tamor
