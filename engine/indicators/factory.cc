/*
 * Builds indicator instances by name from a fixed table of 40 rows, each holding a canonical name,
 * a derive function and a make function. A lookup upper-cases the requested name, applies the
 * three aliases and scans the table for an equal name. DeriveRow then runs the row's derive on a
 * Params wrapper, which supplies defaults and clamps and records the first window above
 * kMaxWindow. Only when no error was recorded does Build call the row's make. DeriveArgs stops
 * after derivation so the arguments can be checked without instances, and TypeNames exposes the
 * table's names in order.
 */
#include "engine/indicators/factory.h"

#include <array>
#include <string>

#include "engine/common/gofmt.h"
#include "engine/indicators/builders.h"

namespace tamor::indicators {
namespace {

// The parameters of one definition as the rows of the table read them. Window() checks a
// final window against the limit and keeps the first failure for Build to report.
class Params {
 public:
  // Holds a reference to def, so a Params must not outlive the definition; DeriveRow keeps both on
  // one stack frame.
  explicit Params(const IndicatorDef& def) : def_(def) {}

  const IndicatorDef& def() const { return def_; }

  // P: Period, 14 when it is 0.
  int64_t P() const { return def_.period == 0 ? 14 : def_.period; }
  // P raised to at least 1: the window of every row that reads P (negative windows that would
  // otherwise pass unchanged are raised too).
  int64_t P1() const { return AtLeast1(P()); }

  // Applied after Or in the rows that raise their windows, so a negative field first keeps its
  // value through Or and is then lifted to 1: MACD fast -3 gives 1.
  static int64_t AtLeast1(int64_t v) { return v < 1 ? 1 : v; }
  // "0 -> d": only an exact zero takes the default.
  static int64_t Or(int64_t v, int64_t d) { return v == 0 ? d : v; }
  // "<= 0 -> d": zero and negative values take the default.
  static int64_t PositiveOr(int64_t v, int64_t d) { return v <= 0 ? d : v; }
  // Float fields: only an exact 0 takes the default; negatives and NaN pass unchanged.
  static double Or(double v, double d) { return v == 0 ? d : v; }

  // Window P1 and the factor 2 / (P1 + 1) of an EMA of that window.
  void WindowAlpha(TypeArgs& a) {
    // The window goes through Window, so an over-limit period is recorded before the factor is
    // computed; the factor still uses the returned value, but DeriveRow drops the arguments once
    // an error exists.
    a.w = {Window(P1(), "period")};
    // Example: Period 0 gives P 14 and factor 2/15; Period -5 gives window 1 and factor 2/2 = 1;
    // Period 3 gives 0.5.
    a.r = {2.0 / static_cast<double>(a.w[0] + 1)};
  }

  // Returns v unchanged even when it is too large, so a derive function always runs to its end.
  // Only the first over-limit key is recorded, because later calls find error_ non-empty. Example:
  // MACD with slow 5000000000 records a message naming slow and that value.
  int64_t Window(int64_t v, const char* key) {
    // The limit itself passes: kMaxWindow is accepted and kMaxWindow + 1 fails.
    if (v > kMaxWindow && error_.empty()) {
      error_ = fmt::format("indicator {}: {} {} is above the largest window of {} bars",
                           Quote(def_.type), key, v, kMaxWindow);
    }
    return v;
  }
  // Empty means every window checked so far was within the limit.
  const std::string& error() const { return error_; }

 private:
  const IndicatorDef& def_;
  // Set at most once, by Window, and never cleared; DeriveRow turns it into the failure.
  std::string error_;
};

// A row derives the builder's arguments from the definition, then builds from them; the two
// steps are apart so that a window over the limit fails before anything is allocated.
using Derive = void (*)(Params&, TypeArgs&);
using Make = IndicatorPtr (*)(const TypeArgs&);

// One factory entry; name is the canonical upper-case name that lookups compare against and that
// TypeArgs.type then carries.
struct Row {
  std::string_view name;
  Derive derive;
  Make make;
};

using P = Params;

// One row per name: the parameters each type reads, their defaults, and its builder.
const std::array<Row, 40> kTable = {{
    // Moving averages.
    {"SMA", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeSMA(a.w[0]); }},
    {"EMA", [](P& p, TypeArgs& a) { p.WindowAlpha(a); },
     [](const TypeArgs& a) { return MakeEMA(a.w[0], a.r[0]); }},
    {"WMA", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeWMA(a.w[0]); }},
    {"DEMA", [](P& p, TypeArgs& a) { p.WindowAlpha(a); },
     [](const TypeArgs& a) { return MakeDEMA(a.w[0], a.r[0]); }},
    {"TEMA", [](P& p, TypeArgs& a) { p.WindowAlpha(a); },
     [](const TypeArgs& a) { return MakeTEMA(a.w[0], a.r[0]); }},
    // Close-based oscillators.
    {"RSI", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P() < 2 ? 2 : p.P(), "period")}; },
     [](const TypeArgs& a) { return MakeRSI(a.w[0]); }},
    {"MACD",
     [](P& p, TypeArgs& a) {
       // MACD's three windows each default on an exact zero and are then raised to 1, so a
       // negative value stays negative through Or and ends as 1.
       const IndicatorDef& d = p.def();
       a.w = {p.Window(P::AtLeast1(P::Or(d.fast, 12)), "fast"),
              p.Window(P::AtLeast1(P::Or(d.slow, 26)), "slow"),
              p.Window(P::AtLeast1(P::Or(d.signal, 9)), "signal")};
     },
     [](const TypeArgs& a) { return MakeMACD(a.w[0], a.w[1], a.w[2]); }},
    {"MOMENTUM", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeMomentum(a.w[0]); }},
    {"ROC", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeROC(a.w[0]); }},
    {"TRIX", [](P& p, TypeArgs& a) { p.WindowAlpha(a); },
     [](const TypeArgs& a) { return MakeTRIX(a.w[0], a.r[0]); }},
    {"STOCHRSI",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // Only the first two windows pass through AtLeast1; k_period and d_period use PositiveOr,
       // so -1 becomes the default 3 rather than 1. The second window is read from slow, not from
       // period.
       a.w = {p.Window(p.P1(), "period"), p.Window(P::AtLeast1(P::Or(d.slow, 14)), "slow"),
              p.Window(P::PositiveOr(d.k_period, 3), "k_period"),
              p.Window(P::PositiveOr(d.d_period, 3), "d_period")};
     },
     [](const TypeArgs& a) { return MakeStochRSI(a.w[0], a.w[1], a.w[2], a.w[3]); }},
    // Close-based volatility.
    {"BOLLINGER",
     [](P& p, TypeArgs& a) {
       // The same rule as RSI: Period 0 gives 14 through P, while 1 or any negative value gives 2.
       a.w = {p.Window(p.P() < 2 ? 2 : p.P(), "period")};
       // An exact zero k_mult takes 2.0; a negative multiplier passes unchanged.
       a.r = {P::Or(p.def().k_mult, 2.0)};
     },
     [](const TypeArgs& a) { return MakeBollinger(a.w[0], a.r[0]); }},
    {"STDDEV", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeStdDev(a.w[0]); }},
    {"HISTORICAL_VOLATILITY",
     [](P& p, TypeArgs& a) {
       // annual_days is not a window, so it does not go through Window and uses PositiveOr alone:
       // 0 or -1 become 252, and 365 passes.
       a.w = {p.Window(p.P1(), "period"), P::PositiveOr(p.def().annual_days, 252)};
     },
     [](const TypeArgs& a) { return MakeHistoricalVolatility(a.w[0], a.w[1]); }},
    // China-market classics: these read Period with their own defaults, not 14, and replace
    // negative windows by the defaults as well.
    {"BIAS", [](P& p, TypeArgs& a) { a.w = {p.Window(P::PositiveOr(p.def().period, 6), "period")}; },
     [](const TypeArgs& a) { return MakeBIAS(a.w[0]); }},
    {"DMA",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // All three take their defaults on zero or negative values, unlike MACD: fast -1 gives 10,
       // not 1.
       a.w = {p.Window(P::PositiveOr(d.fast, 10), "fast"),
              p.Window(P::PositiveOr(d.slow, 50), "slow"),
              p.Window(P::PositiveOr(d.signal, 10), "signal")};
     },
     [](const TypeArgs& a) { return MakeDMA(a.w[0], a.w[1], a.w[2]); }},
    {"BBI",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // BBI reads four windows, and its period defaults to 3 here, not to 14.
       a.w = {p.Window(P::PositiveOr(d.period, 3), "period"),
              p.Window(P::PositiveOr(d.fast, 6), "fast"),
              p.Window(P::PositiveOr(d.slow, 12), "slow"),
              p.Window(P::PositiveOr(d.signal, 24), "signal")};
     },
     [](const TypeArgs& a) { return MakeBBI(a.w[0], a.w[1], a.w[2], a.w[3]); }},
    {"PSY", [](P& p, TypeArgs& a) { a.w = {p.Window(P::PositiveOr(p.def().period, 12), "period")}; },
     [](const TypeArgs& a) { return MakePSY(a.w[0]); }},
    {"VR", [](P& p, TypeArgs& a) { a.w = {p.Window(P::PositiveOr(p.def().period, 26), "period")}; },
     [](const TypeArgs& a) { return MakeVR(a.w[0]); }},
    {"ARBR",
     [](P& p, TypeArgs& a) { a.w = {p.Window(P::PositiveOr(p.def().period, 26), "period")}; },
     [](const TypeArgs& a) { return MakeARBR(a.w[0]); }},
    // Trend and range.
    {"ADX", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeADX(a.w[0]); }},
    {"DMI", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeADX(a.w[0]); }},
    {"ATR", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeATR(a.w[0]); }},
    {"SAR",
     [](P& p, TypeArgs& a) { a.r = {P::Or(p.def().af_step, 0.02), P::Or(p.def().af_max, 0.2)}; },
     [](const TypeArgs& a) { return MakeSAR(a.r[0], a.r[1]); }},
    {"SUPERTREND",
     [](P& p, TypeArgs& a) {
       a.w = {p.Window(p.P1(), "period")};
       // SUPERTREND's multiplier defaults to 3.0, while Keltner's and Bollinger's default to 2.0.
       a.r = {P::Or(p.def().k_mult, 3.0)};
     },
     [](const TypeArgs& a) { return MakeSuperTrend(a.w[0], a.r[0]); }},
    {"AROON", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeAroon(a.w[0]); }},
    // High-low oscillators.
    {"CCI", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeCCI(a.w[0]); }},
    {"WILLIAMS_R", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeWilliamsR(a.w[0]); }},
    {"KDJ",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // Like STOCHRSI, KDJ replaces non-positive smoothing windows by 3, whereas STOCH below
       // raises them to 1.
       a.w = {p.Window(p.P1(), "period"), p.Window(P::PositiveOr(d.k_period, 3), "k_period"),
              p.Window(P::PositiveOr(d.d_period, 3), "d_period")};
     },
     [](const TypeArgs& a) { return MakeKDJ(a.w[0], a.w[1], a.w[2]); }},
    {"STOCH",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // Here a negative k_period or d_period becomes 1, not the default 3.
       a.w = {p.Window(p.P1(), "period"),
              p.Window(P::AtLeast1(P::Or(d.k_period, 3)), "k_period"),
              p.Window(P::AtLeast1(P::Or(d.d_period, 3)), "d_period")};
     },
     [](const TypeArgs& a) { return MakeStoch(a.w[0], a.w[1], a.w[2]); }},
    {"UO",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // p2 and p3 default on an exact zero and are raised to 1; the first window comes from P1.
       a.w = {p.Window(p.P1(), "period"), p.Window(P::AtLeast1(P::Or(d.p2, 14)), "p2"),
              p.Window(P::AtLeast1(P::Or(d.p3, 28)), "p3")};
     },
     [](const TypeArgs& a) { return MakeUO(a.w[0], a.w[1], a.w[2]); }},
    // Price channels.
    {"KELTNER",
     [](P& p, TypeArgs& a) {
       a.w = {p.Window(p.P1(), "period")};
       a.r = {P::Or(p.def().k_mult, 2.0)};
     },
     [](const TypeArgs& a) { return MakeKeltner(a.w[0], a.r[0]); }},
    {"DONCHIAN", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeDonchian(a.w[0]); }},
    // Volume.
    {"OBV", [](P&, TypeArgs&) {}, [](const TypeArgs&) { return MakeOBV(); }},
    {"AD", [](P&, TypeArgs&) {}, [](const TypeArgs&) { return MakeAD(); }},
    {"CMF", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeCMF(a.w[0]); }},
    {"MFI", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeMFI(a.w[0]); }},
    {"VWAP", [](P&, TypeArgs&) {}, [](const TypeArgs&) { return MakeVWAP(); }},
    {"VOLUME_AVG", [](P& p, TypeArgs& a) { a.w = {p.Window(p.P1(), "period")}; },
     [](const TypeArgs& a) { return MakeVolumeAvg(a.w[0]); }},
    {"VOLUME_BREAKOUT",
     [](P& p, TypeArgs& a) {
       const IndicatorDef& d = p.def();
       // Both windows default on an exact zero only; fast -2 becomes 1.
       a.w = {p.Window(P::AtLeast1(P::Or(d.fast, 14)), "fast"),
              p.Window(P::AtLeast1(P::Or(d.slow, 30)), "slow")};
     },
     [](const TypeArgs& a) { return MakeVolumeBreakout(a.w[0], a.w[1]); }},
}};

// Built once during static initialisation by copying each row's name. kTable is defined above in
// the same unit, so it is initialised first. TypeNames can therefore hand out a span that stays
// valid for the whole program, in table order.
const std::array<std::string_view, 40> kNames = [] {
  std::array<std::string_view, 40> names{};
  for (size_t i = 0; i < kTable.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

// Unicode upper-casing as far as it can reach a name of the table: ASCII letters, and the two
// non-ASCII letters whose upper case is ASCII (U+0131 dotless i -> I, U+017F long s -> S).
std::string UpperName(std::string_view s) {
  // Works byte by byte on UTF-8. Each byte that is neither an ASCII lower-case letter nor the
  // first byte of one of the two pairs is copied as is, so blanks and other characters survive and
  // make the lookup fail.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') {
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    } else if (i + 1 < s.size() && c == 0xC4 && static_cast<unsigned char>(s[i + 1]) == 0xB1) {
      out.push_back('I');
      ++i;
    } else if (i + 1 < s.size() && c == 0xC5 && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
      out.push_back('S');
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Maps the three aliases to table names. Any other string comes back as the same view, so the
// result points into the caller's buffer and lives only as long as that buffer does.
std::string_view Canonical(std::string_view upper) {
  if (upper == "MA") return "SMA";
  if (upper == "VOL") return "VOLUME_AVG";
  if (upper == "BOLL") return "BOLLINGER";
  return upper;
}

}  // namespace

namespace {

// Keeps upper alive for the whole scan, because name may be a view into it. Returns a pointer into
// the static table, or nullptr when no row matches, the empty name included.
const Row* FindRow(std::string_view type) {
  const std::string upper = UpperName(type);
  const std::string_view name = Canonical(upper);
  for (const Row& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Runs the row's derive on fresh arguments. type is set first from the row, so it holds the
// canonical name even when the definition used an alias or lower case.
Result<TypeArgs> DeriveRow(const Row& row, const IndicatorDef& def) {
  TypeArgs args;
  args.type = row.name;
  Params params(def);
  row.derive(params, args);
  // A recorded window error discards the arguments, so make never receives an over-limit window.
  if (!params.error().empty()) return Fail(params.error());
  return args;
}

}  // namespace

// Runs derivation without building. The unknown-type message prints def.type as given, with its
// case and blanks.
Result<TypeArgs> DeriveArgs(const IndicatorDef& def) {
  const Row* row = FindRow(def.type);
  if (row == nullptr) return Failf("unknown indicator type: {}", def.type);
  return DeriveRow(*row, def);
}

// Lookup and derivation run before make, so an unknown name or an over-limit window fails before
// any instance is created.
Result<std::unique_ptr<Indicator>> Build(const IndicatorDef& def) {
  const Row* row = FindRow(def.type);
  if (row == nullptr) return Failf("unknown indicator type: {}", def.type);
  TAMOR_ASSIGN(const TypeArgs args, DeriveRow(*row, def));
  IndicatorPtr ind = row->make(args);
  // A row's make may return an empty pointer; that case is reported with the canonical name.
  if (!ind) return Failf("indicator type {} is not built yet", row->name);
  return ind;
}

// Converts the static array implicitly, giving a span of 40 names with no aliases.
std::span<const std::string_view> TypeNames() { return kNames; }

}  // namespace tamor::indicators
