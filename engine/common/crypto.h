// Digests, message authentication and random bytes over OpenSSL, as the signed calls to outside
// services need them, with their lower-case hexadecimal forms. No hand-written cryptography.
// Every function is safe from any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor {

// Lower-case hexadecimal digits, two per byte.
std::string HexEncode(std::string_view bytes);
// The bytes of an even number of hexadecimal digits (either case); anything else fails with
// "invalid hex".
Result<std::string> HexDecode(std::string_view hex);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// HMAC-SHA256 of the message under the key, as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// n bytes of the cryptographic random source as 2n lower-case hexadecimal digits. Fails with
// "random source failed" when the source cannot deliver.
Result<std::string> RandomHex(size_t n);

}  // namespace tamor
