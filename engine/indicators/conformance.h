// A test harness every indicator type runs through (GoogleTest; include from *_test.cc only).
//
// CheckConformance(def, bars, expect) builds three instances of def and feeds them the bars:
//  - "commit-only": DailyCloseBar per bar and nothing else;
//  - "protocol": as the evaluator does, NextBar of the bar, then DailyCloseBar of it;
//  - "noisy": several NextBar calls with other prices, then the protocol's two calls.
// and checks, bar by bar:
//  - no trace: the noisy instance matches the protocol one in Ready(), Value() and every line
//    after each commit, and its live value of each bar equals the protocol's;
//  - the commit-only instance matches the protocol one in Ready() and, unless
//    expect.commit_overrides_live is false, in Value() and lines;
//  - NaN before ready: Value() is NaN whenever Ready() is false;
//  - readiness: Ready() is false after fewer than expect.ready_after commits and true from then
//    on (when ready_after >= 0);
//  - the committed value of a bar equals the live value computed for the same bar just before,
//    whenever that live value was a number and the instance is ready (expect.commit_equals_live);
//  - NextBar's result equals Value() right after it while ready (expect.next_returns_value);
//  - lines: Value() equals the line the type reports as its value, and SnapshotLines writes
//    exactly the name and the type's keys with the values ReadLine gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/indicators/factory.h"
#include "engine/indicators/indicator.h"
#include "engine/indicators/lines.h"

namespace tamor::indicators::conformance {

struct TestBar {
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// A deterministic random walk of n bars: positive prices around `start`, high >= open, close >=
// low, volumes in [1000, 11000), now and then a flat close and a zero volume.
inline std::vector<TestBar> RandomWalk(size_t n, uint64_t seed, double start = 100) {
  std::mt19937_64 rng(seed);
  auto unit = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };  // [0, 1)
  std::vector<TestBar> bars;
  bars.reserve(n);
  double close = start;
  for (size_t i = 0; i < n; ++i) {
    TestBar b;
    b.open = close;
    const double r = unit();
    if (r < 0.05) {
      b.close = close;  // a flat step
    } else {
      b.close = close * (1 + (unit() - 0.5) * 0.06);
    }
    b.high = std::max(b.open, b.close) * (1 + unit() * 0.02);
    b.low = std::min(b.open, b.close) * (1 - unit() * 0.02);
    b.volume = r > 0.97 ? 0 : 1000 + unit() * 10000;
    bars.push_back(b);
    close = b.close;
  }
  return bars;
}

struct Expect {
  // Commits after which Ready() turns true; -1 leaves readiness unchecked.
  int64_t ready_after = -1;
  // Once ready, ready for good (false for types that can fall back to unready).
  bool stays_ready = true;
  bool commit_equals_live = true;
  bool commit_overrides_live = true;
  bool next_returns_value = true;
  // Extra live calls before each bar of the noisy instance.
  int noisy_lives = 4;
  // Relative tolerance of value comparisons; 0 compares exactly.
  double tolerance = 0;
};

namespace internal {

inline bool Same(double a, double b, double tol) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  if (tol == 0) return false;
  return std::fabs(a - b) <= tol * std::max(std::fabs(a), std::fabs(b));
}

inline double Live(Indicator& ind, const TestBar& b) {
  return NextBar(ind, b.open, b.high, b.low, b.close, b.volume);
}
inline void Commit(Indicator& ind, const TestBar& b) {
  DailyCloseBar(ind, b.open, b.high, b.low, b.close, b.volume);
}

// Value() and the raw lines, as far as they are visible (lines only while ready).
struct Snap {
  bool ready = false;
  double value = 0;
  std::vector<double> lines;
};
inline Snap Take(const Indicator& ind) {
  Snap s;
  s.ready = ind.Ready();
  s.value = ind.Value();
  const int n = LineCount(ind.Lines());
  for (int i = 0; i < n; ++i) s.lines.push_back(ReadLine(ind, i));
  return s;
}

// Stops a check after a few failures so one fault does not print a thousand lines.
class Failures {
 public:
  bool Ok() const { return count_ < 5; }
  void Add(const std::string& what, size_t commits) {
    ++count_;
    ADD_FAILURE() << what << " (after " << commits << " commits)";
  }

 private:
  int count_ = 0;
};

inline void CompareSnaps(const Snap& want, const Snap& got, const char* what, size_t commits,
                         double tol, Failures& f) {
  if (want.ready != got.ready) {
    f.Add(std::string(what) + ": Ready() " + (got.ready ? "true" : "false") + ", want " +
              (want.ready ? "true" : "false"),
          commits);
    return;
  }
  if (!Same(want.value, got.value, tol)) {
    f.Add(std::string(what) + ": Value() " + std::to_string(got.value) + ", want " +
              std::to_string(want.value),
          commits);
  }
  for (size_t i = 0; i < want.lines.size(); ++i) {
    if (!Same(want.lines[i], got.lines[i], tol)) {
      f.Add(std::string(what) + ": line " + std::to_string(i) + " " + std::to_string(got.lines[i]) +
                ", want " + std::to_string(want.lines[i]),
            commits);
    }
  }
}

inline void CheckInvariants(const Indicator& ind, const char* what, size_t commits, double tol,
                            Failures& f) {
  const bool ready = ind.Ready();
  if (!ready && !std::isnan(ind.Value())) {
    f.Add(std::string(what) + ": Value() " + std::to_string(ind.Value()) + " while not ready",
          commits);
  }
  const LineKind kind = ind.Lines();
  if (ready && LineCount(kind) > 0 &&
      !Same(ind.Value(), ReadLine(ind, ValueLineOf(kind)), tol)) {
    f.Add(std::string(what) + ": Value() differs from its value line", commits);
  }
  std::map<std::string, double> table{{"other", 7}};
  SnapshotLines("x", ind, table);
  const auto keys = SnapshotKeys(kind);
  if (table.size() != keys.size() + 2 || table["other"] != 7) {
    f.Add(std::string(what) + ": SnapshotLines wrote " + std::to_string(table.size() - 1) +
              " entries, want " + std::to_string(keys.size() + 1),
          commits);
    return;
  }
  if (!Same(table["x"], ready ? ind.Value() : kNaN, tol)) {
    f.Add(std::string(what) + ": snapshot of the value", commits);
  }
  for (const SnapshotKey& k : keys) {
    if (!Same(table["x" + std::string(k.suffix)], ReadLine(ind, k.line), tol)) {
      f.Add(std::string(what) + ": snapshot key " + std::string(k.suffix), commits);
    }
  }
}

}  // namespace internal

inline void CheckConformance(const IndicatorDef& def, std::span<const TestBar> bars,
                             const Expect& expect = {}) {
  using namespace internal;
  SCOPED_TRACE("indicator " + def.type + " period " + std::to_string(def.period));
  auto built_a = Build(def);
  auto built_c = Build(def);
  auto built_b = Build(def);
  ASSERT_TRUE(built_a && built_b && built_c) << (built_a ? "" : built_a.error().message());
  Indicator& commit_only = **built_a;
  Indicator& noisy = **built_b;
  Indicator& protocol = **built_c;
  const double tol = expect.tolerance;

  std::mt19937_64 rng(0x5eed ^ bars.size());
  auto jitter = [&](const TestBar& b) {
    const double k = 1 + (static_cast<double>(rng() >> 11) * 0x1.0p-53 - 0.5) * 0.2;
    return TestBar{b.open, b.high * k, b.low * k, b.close * k, b.volume * k};
  };

  Failures f;
  bool was_ready = false;
  for (size_t i = 0; i <= bars.size() && f.Ok(); ++i) {
    // i bars are committed here.
    const Snap c0 = Take(protocol);
    if (expect.ready_after >= 0) {
      const bool want = static_cast<int64_t>(i) >= expect.ready_after;
      if (c0.ready != want && (expect.stays_ready || !was_ready)) {
        f.Add(std::string("Ready() is ") + (c0.ready ? "true" : "false"), i);
      }
    }
    if (expect.stays_ready && was_ready && !c0.ready) f.Add("Ready() fell back to false", i);
    was_ready = was_ready || c0.ready;
    CheckInvariants(protocol, "protocol", i, tol, f);
    CheckInvariants(commit_only, "commit-only", i, tol, f);
    CompareSnaps(c0, Take(noisy), "noisy", i, tol, f);
    if (expect.commit_overrides_live) {
      CompareSnaps(c0, Take(commit_only), "commit-only", i, tol, f);
    } else if (c0.ready != commit_only.Ready()) {
      f.Add("commit-only: Ready() differs", i);
    }
    if (i == bars.size()) break;

    const TestBar& bar = bars[i];
    for (int k = 0; k < expect.noisy_lives; ++k) Live(noisy, jitter(bar));
    const double live_c = Live(protocol, bar);
    const double live_b = Live(noisy, bar);
    if (!Same(live_c, live_b, tol)) {
      f.Add("noisy: live value " + std::to_string(live_b) + ", want " + std::to_string(live_c), i);
    }
    const Snap after_live = Take(protocol);
    CompareSnaps(after_live, Take(noisy), "noisy after the live bar", i, tol, f);
    CheckInvariants(protocol, "protocol after the live bar", i, tol, f);
    if (expect.next_returns_value && protocol.Ready() && !Same(live_c, protocol.Value(), tol)) {
      f.Add("NextBar returned " + std::to_string(live_c) + " but Value() is " +
                std::to_string(protocol.Value()),
            i);
    }

    Commit(commit_only, bar);
    Commit(protocol, bar);
    Commit(noisy, bar);
    if (expect.commit_equals_live && !std::isnan(live_c) && protocol.Ready()) {
      const Snap committed = Take(protocol);
      if (!Same(live_c, committed.value, tol)) {
        f.Add("committed value " + std::to_string(committed.value) + " differs from the live " +
                  std::to_string(live_c) + " of the same bar",
              i + 1);
      }
      for (size_t k = 0; k < committed.lines.size(); ++k) {
        if (after_live.ready && !std::isnan(after_live.lines[k]) &&
            !Same(after_live.lines[k], committed.lines[k], tol)) {
          f.Add("committed line " + std::to_string(k) + " differs from the live line", i + 1);
        }
      }
    }
  }
}

}  // namespace tamor::indicators::conformance
