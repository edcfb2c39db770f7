// Standard Base64 (RFC 4648 alphabet, "=" padding required), as data URLs carry images.
#pragma once

#include <string>
#include <string_view>

#include "engine/common/error.h"

namespace tamor::desktop {

// Line breaks are skipped; any other character outside the alphabet, or wrong padding,
// fails naming the offset of the first bad input byte.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace tamor::desktop
