#include "engine/common/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tamor {
namespace {

const EVP_MD* Md(DigestKind kind) { return kind == DigestKind::kSha256 ? EVP_sha256() : EVP_sha512(); }

}  // namespace

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string DigestHex(DigestKind kind, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_Digest only fails on allocation failure, which nothing here can recover from.
  if (EVP_Digest(data.data(), data.size(), md, &len, Md(kind), nullptr) != 1) return {};
  return HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string HmacHex(DigestKind kind, std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(Md(kind), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), md, &len) == nullptr) {
    return {};
  }
  return HexLower(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace tamor
