// SHA-256 digests, lower-case hexadecimal and the cryptographic random source, through
// OpenSSL (no hand-written crypto).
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
// Two lower-case hexadecimal digits per byte.
std::string HexLower(std::string_view bytes);
// n bytes from the operating system's cryptographic random source; fails when it has none.
Result<std::string> RandomBytes(size_t n);

}  // namespace tamor
