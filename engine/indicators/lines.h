// Named output lines: how a reference such as "macd_1.signal" reaches one line of a
// multi-line indicator.
//
// Each multi-line type keeps one record of its lines (see LineKind in indicator.h for the
// fields, in order) and reports one of them as its Value(). While the instance is not Ready()
// every line reads as NaN.
//
// For the hot path, resolve a name once with ResolveLine and read it per bar with ReadLine;
// SnapshotKeys gives the keys SnapshotLines writes, with the line behind each, so a caller can
// build the "<id><key>" texts once. LineValue and SnapshotLines are the by-name forms.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/indicators/indicator.h"

namespace tamor::indicators {

// A resolved line: an index into the record, or kValueSlot for Value().
inline constexpr int kValueSlot = -1;

// Number of fields of the record (0 for kNone) and the field that Value() reports.
int LineCount(LineKind kind);
int ValueLineOf(LineKind kind);

// The slot a line name selects: the name is trimmed of white space and lower-cased; one of the
// type's names or aliases gives its field, anything else (an empty name, an unknown name, any
// name on a single-line type) gives kValueSlot.
int ResolveLine(LineKind kind, std::string_view name);

// The value of a resolved slot: NaN while the instance is not ready.
inline double ReadLine(const Indicator& ind, int slot) {
  if (!ind.Ready()) return kNaN;
  return slot == kValueSlot ? ind.Value() : ind.LineAt(slot);
}

// One line by name: NaN while not ready, Value() for an empty or unknown name.
inline double LineValue(const Indicator& ind, std::string_view line) {
  return ReadLine(ind, ResolveLine(ind.Lines(), line));
}

// A key SnapshotLines writes after the instance's name (".macd", ".hist", ...), and its field.
struct SnapshotKey {
  std::string_view suffix;
  int line;
};
std::span<const SnapshotKey> SnapshotKeys(LineKind kind);

// Writes the entry under `name` (Value()) and, for a multi-line type, under `name` followed by
// each of its keys; all NaN while not ready. Other entries of the table are left alone.
// Table: any map from std::string to double with operator[] (std::map, std::unordered_map).
template <class Table>
void SnapshotLines(std::string_view name, const Indicator& ind, Table& table) {
  const bool ready = ind.Ready();
  table[std::string(name)] = ready ? ind.Value() : kNaN;
  for (const SnapshotKey& k : SnapshotKeys(ind.Lines())) {
    std::string key;
    key.reserve(name.size() + k.suffix.size());
    key.append(name).append(k.suffix);
    table[std::move(key)] = ready ? ind.LineAt(k.line) : kNaN;
  }
}

// "macd_1.signal" -> id "macd_1", line "signal". The text is trimmed; it splits at the first dot
// unless there is none or it is the first character (then the whole text is the id). Neither
// part is trimmed again; the line may be empty or hold further dots.
struct IndicatorRef {
  std::string id;
  std::string line;
};
IndicatorRef SplitIndicatorRef(std::string_view ref);

}  // namespace tamor::indicators
