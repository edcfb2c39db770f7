// Message digests and HMACs over OpenSSL, as lower-case hexadecimal text: the form in which
// the outside parties that sign requests (the trading exchange) expect them.
#pragma once

#include <string>
#include <string_view>

namespace tamor {

enum class DigestKind { kSha256, kSha512 };

// The digest of data.
std::string DigestHex(DigestKind kind, std::string_view data);
// The HMAC of data under key.
std::string HmacHex(DigestKind kind, std::string_view key, std::string_view data);
// Every byte as two lower-case hexadecimal digits.
std::string HexLower(std::string_view bytes);

}  // namespace tamor
