// SHA-256 and SHA-512 digests, HMAC-SHA256 and HMAC-SHA512, hexadecimal and the cryptographic
// random source, through OpenSSL (no hand-written crypto). Safe from any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor {

// The 32-byte SHA-256 digest of data, as raw bytes.
std::string Sha256(std::string_view data);
// The same as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);
// HMAC-SHA256 of the message under the key, as 64 lower-case hexadecimal digits.
std::string HmacSha256Hex(std::string_view key, std::string_view message);
// The SHA-512 digest of data as 128 lower-case hexadecimal digits.
std::string Sha512Hex(std::string_view data);
// HMAC-SHA512 of data under key, as 128 lower-case hexadecimal digits (the trading exchange's
// request signature).
std::string HmacSha512Hex(std::string_view key, std::string_view data);
// Two lower-case hexadecimal digits per byte.
std::string HexLower(std::string_view bytes);
// The bytes of an even number of hexadecimal digits (either case); anything else fails with
// "invalid hex".
Result<std::string> HexDecode(std::string_view hex);
// n bytes from the operating system's cryptographic random source; fails when it has none.
Result<std::string> RandomBytes(size_t n);
// The same as 2n lower-case hexadecimal digits.
Result<std::string> RandomHex(size_t n);

}  // namespace tamor
