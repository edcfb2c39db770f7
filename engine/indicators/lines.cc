/*
 * Holds, for each multi-line LineKind, the names of its record fields, its snapshot keys and the
 * field that Value() reports. Every lines.h query is answered from that one table. TableOf picks
 * the static arrays for a kind, and LineCount, ValueLineOf, ResolveLine and SnapshotKeys only read
 * what it returns. Adding a kind therefore means one new case and its arrays. ResolveLine
 * normalises the requested name with TrimSpace and LowerName before comparing it with the stored
 * names, which are already lower-case.
 */
#include "engine/indicators/lines.h"

#include <array>
#include <string>

#include "engine/common/strings.h"

namespace tamor::indicators {
namespace {

// Up to three names per field; shorter lists leave trailing empty views, which ResolveLine skips.
struct LineNames {
  std::array<std::string_view, 3> names;  // accepted by ResolveLine; empty slots unused
};

// value_line is the field Value() reports, e.g. 1 (middle) for the band kinds and 2 (adx) for
// kDMI.
struct KindTable {
  std::span<const LineNames> lines;  // in record field order
  std::span<const SnapshotKey> keys;
  int value_line;
};

// Record fields and their names, per kind.
constexpr LineNames kMACDLines[] = {
    {{"macd", "dif"}}, {{"signal", "dea"}}, {{"hist", "histo", "histogram"}}};
// A field may have several keys (.macd and .dif are both field 0), while the histogram gets only
// .hist.
constexpr SnapshotKey kMACDKeys[] = {
    {".macd", 0}, {".dif", 0}, {".signal", 1}, {".dea", 1}, {".hist", 2}};

// Shared by kStochRSI and kStoch, so neither of them accepts a "j" name.
constexpr LineNames kKDLines[] = {{{"k", "perck"}}, {{"d", "percd"}}};
constexpr SnapshotKey kKDKeys[] = {{".k", 0}, {".d", 1}};

constexpr LineNames kKDJLines[] = {{{"k", "perck"}}, {{"d", "percd"}}, {{"j", "percdslow"}}};
constexpr SnapshotKey kKDJKeys[] = {{".k", 0}, {".d", 1}, {".j", 2}};

constexpr LineNames kBandLines[] = {
    {{"upper", "top"}}, {{"middle", "mid"}}, {{"lower", "bot"}}};
// Bollinger writes the .top and .bot aliases. Keltner and Donchian use kChannelKeys with only
// .upper, .mid and .lower, though all three accept the same names through kBandLines.
constexpr SnapshotKey kBollingerKeys[] = {
    {".upper", 0}, {".top", 0}, {".mid", 1}, {".lower", 2}, {".bot", 2}};
constexpr SnapshotKey kChannelKeys[] = {{".upper", 0}, {".mid", 1}, {".lower", 2}};

constexpr LineNames kDMALines[] = {{{"dif", "dma"}}, {{"ama"}}};
constexpr SnapshotKey kDMAKeys[] = {{".dif", 0}, {".dma", 0}, {".ama", 1}};

constexpr LineNames kARBRLines[] = {{{"ar"}}, {{"br"}}};
constexpr SnapshotKey kARBRKeys[] = {{".ar", 0}, {".br", 1}};

constexpr LineNames kDMILines[] = {{{"plus_di", "pdi"}}, {{"minus_di", "mdi"}}, {{"adx"}}};
constexpr SnapshotKey kDMIKeys[] = {{".plus_di", 0}, {".minus_di", 1}, {".adx", 2}};

constexpr LineNames kAroonLines[] = {{{"up", "aroon_up"}}, {{"down", "aroon_down"}}};
constexpr SnapshotKey kAroonKeys[] = {{".up", 0}, {".down", 1}};

KindTable TableOf(LineKind kind) {
  switch (kind) {
    case LineKind::kNone: break;
    case LineKind::kMACD: return {kMACDLines, kMACDKeys, 0};
    case LineKind::kStochRSI: return {kKDLines, kKDKeys, 0};
    case LineKind::kBollinger: return {kBandLines, kBollingerKeys, 1};
    case LineKind::kDMA: return {kDMALines, kDMAKeys, 0};
    case LineKind::kARBR: return {kARBRLines, kARBRKeys, 0};
    case LineKind::kDMI: return {kDMILines, kDMIKeys, 2};
    case LineKind::kAroon: return {kAroonLines, kAroonKeys, 0};
    case LineKind::kKDJ: return {kKDJLines, kKDJKeys, 0};
    case LineKind::kStoch: return {kKDLines, kKDKeys, 0};
    case LineKind::kKeltner: return {kBandLines, kChannelKeys, 1};
    case LineKind::kDonchian: return {kBandLines, kChannelKeys, 1};
  }
  // Reached by kNone and by any value outside the cases above. It gives no fields and no keys, so
  // every lookup falls back to Value().
  return {{}, {}, kValueSlot};
}

// Unicode lower-casing as far as it can reach a line name: ASCII letters, U+212A KELVIN SIGN
// -> k and U+0130 (capital I with dot) -> i.
std::string LowerName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Bytes other than ASCII capitals and the two sequences below are copied unchanged. substr
  // clamps at the end of s, so a sequence cut short at the end simply fails to match.
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      // Skips the other two bytes of the three-byte sequence just matched.
      i += 2;
    } else if (s.substr(i, 2) == "\xC4\xB0") {
      out.push_back('i');
      i += 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

int LineCount(LineKind kind) { return static_cast<int>(TableOf(kind).lines.size()); }

int ValueLineOf(LineKind kind) { return TableOf(kind).value_line; }

int ResolveLine(LineKind kind, std::string_view name) {
  const KindTable t = TableOf(kind);
  // A blank name stops here. A name made only of white space becomes empty after trimming and then
  // matches nothing, because empty name slots are skipped below.
  if (t.lines.empty() || name.empty()) return kValueSlot;
  const std::string want = LowerName(TrimSpace(name));
  for (size_t i = 0; i < t.lines.size(); ++i) {
    for (std::string_view n : t.lines[i].names) {
      if (!n.empty() && n == want) return static_cast<int>(i);
    }
  }
  return kValueSlot;
}

std::span<const SnapshotKey> SnapshotKeys(LineKind kind) { return TableOf(kind).keys; }

IndicatorRef SplitIndicatorRef(std::string_view ref) {
  const std::string_view t = TrimSpace(ref);
  const size_t dot = t.find('.');
  // A dot at position 0 would give an empty id, so the whole text (".signal") is kept as the id
  // instead.
  if (dot == std::string_view::npos || dot == 0) return {std::string(t), {}};
  return {std::string(t.substr(0, dot)), std::string(t.substr(dot + 1))};
}

}  // namespace tamor::indicators
