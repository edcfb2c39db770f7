// The contract every indicator instance fulfils, and the dispatch that feeds it a whole bar.
//
// An instance is fed the bars of one instrument in time order, in two ways:
//  - DailyClose / DailyCloseOHLCV commit one finished bar: it enters the windows, sums,
//    counters and smoothing state, and the current value becomes that bar's value where the
//    type can compute one.
//  - Next / NextOHLCV compute the value the indicator would have if the live, unfinished bar
//    closed now. They never change committed state: any number of them may come before the
//    commit of the same bar, and one that is never followed by a commit leaves no trace. When
//    the type can compute a value, the live call stores it as the current value and returns it.
// Ready() is true once enough bars have been committed; Value() is the current value while
// ready and NaN otherwise. NaN is the one "no value" marker; no operation reports an error.
//
// Hot-path rules for implementations: no heap allocation and no string work in any of these
// calls. Windows are fixed-capacity rings sized at build time (window.h); a live call reads the
// committed window plus the live value instead of copying it.
//
// Multi-line types (MACD, Bollinger, KDJ, ...) keep a record of all their lines as their
// current value. They report which record they keep through Lines() and expose its fields by
// index through LineAt(); the names and aliases of the lines live in lines.h, which is the only
// place that maps text to a line. See lines.h for the field order of each record.
//
// Instances share no state with each other; one instance is fed by one task at a time.
//
// Instances are made by Build (factory.h) from the builders declared in builders.h, which also
// says how a family of types is added. conformance.h is the test every type runs through.
#pragma once

#include <cstdint>
#include <limits>

namespace tamor::indicators {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The line record a multi-line type keeps; kNone for the single-line types.
enum class LineKind : uint8_t {
  kNone,
  kMACD,       // MACD, Signal, Histogram
  kStochRSI,   // K, D
  kBollinger,  // Upper, Middle, Lower
  kDMA,        // DIF, AMA
  kARBR,       // AR, BR
  kDMI,        // PlusDI, MinusDI, ADX   (the ADX type, also built for "DMI")
  kAroon,      // Up, Down
  kKDJ,        // K, D, J
  kStoch,      // K, D
  kKeltner,    // Upper, Middle, Lower
  kDonchian,   // Upper, Middle, Lower
};

class Indicator {
 public:
  virtual ~Indicator() = default;

  // Commits a finished bar's close.
  virtual void DailyClose(double close) = 0;
  // The live bar's value for this close; committed state is left as it is.
  virtual double Next(double close) = 0;
  virtual bool Ready() const = 0;
  // The current value while Ready(), else NaN.
  virtual double Value() const = 0;

  // Multi-line types override both: the record kind, and field i of the current record in the
  // record's field order above (0 <= i < LineCount(Lines())), so that Value() equals
  // LineAt(ValueLineOf(Lines())) while ready. LineAt is the raw current field; callers gate it
  // on Ready() (ReadLine in lines.h does), so it need not check readiness itself.
  virtual LineKind Lines() const { return LineKind::kNone; }
  virtual double LineAt(int /*i*/) const { return Value(); }

  // True for OHLCVIndicator instances; a plain flag so that NextBar/DailyCloseBar dispatch
  // without a virtual call or a dynamic_cast.
  bool WholeBar() const { return whole_bar_; }

 protected:
  Indicator() = default;
  explicit Indicator(bool whole_bar) : whole_bar_(whole_bar) {}
  // Copying is for concrete types only (slicing through the base makes no sense).
  Indicator(const Indicator&) = default;
  Indicator& operator=(const Indicator&) = default;

 private:
  bool whole_bar_ = false;
};

// A type that needs the whole bar. The close-only operations feed a bar whose open, high and
// low equal the close and whose volume is 0; a type may override them where it differs.
class OHLCVIndicator : public Indicator {
 public:
  virtual void DailyCloseOHLCV(double open, double high, double low, double close,
                               double volume) = 0;
  virtual double NextOHLCV(double open, double high, double low, double close,
                           double volume) = 0;

  void DailyClose(double close) override { DailyCloseOHLCV(close, close, close, close, 0); }
  double Next(double close) override { return NextOHLCV(close, close, close, close, 0); }

 protected:
  OHLCVIndicator() : Indicator(true) {}
  OHLCVIndicator(const OHLCVIndicator&) = default;
  OHLCVIndicator& operator=(const OHLCVIndicator&) = default;
};

// The live bar: NextOHLCV with all five values on a whole-bar type, else Next with the close.
inline double NextBar(Indicator& ind, double open, double high, double low, double close,
                      double volume) {
  if (ind.WholeBar()) {
    return static_cast<OHLCVIndicator&>(ind).NextOHLCV(open, high, low, close, volume);
  }
  return ind.Next(close);
}

// A finished bar: DailyCloseOHLCV with all five values on a whole-bar type, else DailyClose.
inline void DailyCloseBar(Indicator& ind, double open, double high, double low, double close,
                          double volume) {
  if (ind.WholeBar()) {
    static_cast<OHLCVIndicator&>(ind).DailyCloseOHLCV(open, high, low, close, volume);
  } else {
    ind.DailyClose(close);
  }
}

}  // namespace tamor::indicators
