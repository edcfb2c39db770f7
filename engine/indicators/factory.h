// The factory: turns an IndicatorDef into a fresh instance by the type's name, with every
// type's defaults and clamps.
//
// Names are upper-cased (blanks are kept) and the aliases MA -> SMA, VOL -> VOLUME_AVG and
// BOLL -> BOLLINGER applied; a name outside the table fails with "unknown indicator type: %s"
// (the name as the definition holds it). Zero parameters take the type's default. Windows
// below 1 are raised to 1 (RSI and Bollinger to 2), and a window above kMaxWindow fails, so no
// instance allocates from an unchecked number.
//
// The table of names and the derivation of each type's parameters live in factory.cc; the
// constructors it calls are declared in builders.h (see there how a family is added).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/common/error.h"
#include "engine/indicators/indicator.h"
#include "engine/indicators/indicator_def.h"

namespace tamor::indicators {

inline constexpr int64_t kMaxWindow = 100000;

// The arguments the factory hands a type's builder (builders.h), after defaults and clamps:
// windows and float parameters in the builder's argument order, unused slots 0. Exposed so
// the table can be checked row by row without the types.
struct TypeArgs {
  std::string_view type;  // the table's name: "SMA" for "ma", "DMI" stays "DMI"
  std::array<int64_t, 4> w{};
  std::array<double, 2> r{};
};
Result<TypeArgs> DeriveArgs(const IndicatorDef& def);

// A new instance owned by the caller alone, or the factory's error.
Result<std::unique_ptr<Indicator>> Build(const IndicatorDef& def);

// The 40 names of the factory table (aliases excluded), in table order.
std::span<const std::string_view> TypeNames();

}  // namespace tamor::indicators
