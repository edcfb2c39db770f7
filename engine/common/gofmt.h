// Value rendering for messages: the quoting and number forms that user-facing error texts use
// ("%q", "%v"/"%g", plain decimal). One place so every message renders values alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamor {

// Double-quoted text with backslash escapes; printable UTF-8 is kept, control bytes and
// invalid UTF-8 are escaped (\n, \t, \x01, \u00a0 ...).
std::string Quote(std::string_view s);

// Shortest round-trip number; exponent form ("1e+06", "1.5e-05") when the decimal exponent is
// below -4 or at least 6. "NaN", "+Inf", "-Inf" for the non-finite values.
std::string FormatG(double v);

// Shortest round-trip number in plain decimal notation, never an exponent ("1000000",
// "0.00001"). Non-finite values render as FormatG does.
std::string FormatPlain(double v);

// Fixed notation with a number of decimals, as printf's "%.*f" (locale independent).
std::string FormatFixed(double v, int decimals);

}  // namespace tamor
