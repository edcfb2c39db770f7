#include "engine/indicators/factory.h"

#include <array>
#include <string>

#include "engine/common/gofmt.h"
#include "engine/indicators/builders.h"

namespace tamor::indicators {
namespace {

// The parameters of one definition as the rows of the table read them. Window() records the
// first window above the limit and hands the builder 1 instead, so nothing large is allocated
// before Build turns the record into its error.
class Params {
 public:
  explicit Params(const IndicatorDef& def) : def_(def) {}

  const IndicatorDef& def() const { return def_; }

  // P: Period, 14 when it is 0.
  int64_t P() const { return def_.period == 0 ? 14 : def_.period; }
  // P raised to at least 1: the window of every row that reads P.
  int64_t P1() const { return AtLeast1(P()); }
  // The factor of an EMA of window P1.
  double Alpha() const { return EmaAlpha(P1()); }

  static int64_t AtLeast1(int64_t v) { return v < 1 ? 1 : v; }
  // "0 -> d": only an exact zero takes the default.
  static int64_t Or(int64_t v, int64_t d) { return v == 0 ? d : v; }
  // "<= 0 -> d": zero and negative values take the default.
  static int64_t PositiveOr(int64_t v, int64_t d) { return v <= 0 ? d : v; }
  static double Or(double v, double d) { return v == 0 ? d : v; }
  static double EmaAlpha(int64_t window) { return 2.0 / static_cast<double>(window + 1); }

  int64_t Window(int64_t v, const char* key) {
    if (v <= kMaxWindow) return v;
    if (error_.empty()) {
      error_ = fmt::format("indicator {}: {} {} is above the largest window of {} bars",
                           Quote(def_.type), key, v, kMaxWindow);
    }
    return 1;
  }
  const std::string& error() const { return error_; }

 private:
  const IndicatorDef& def_;
  std::string error_;
};

using RowBuilder = IndicatorPtr (*)(Params&);

struct Row {
  std::string_view name;
  RowBuilder build;
};

// One row per name: the parameters each type reads and their defaults.
const std::array<Row, 40> kTable = {{
    // Moving averages.
    {"SMA", [](Params& p) { return MakeSMA(p.Window(p.P1(), "period")); }},
    {"EMA", [](Params& p) { return MakeEMA(p.Window(p.P1(), "period"), p.Alpha()); }},
    {"WMA", [](Params& p) { return MakeWMA(p.Window(p.P1(), "period")); }},
    {"DEMA", [](Params& p) { return MakeDEMA(p.Window(p.P1(), "period"), p.Alpha()); }},
    {"TEMA", [](Params& p) { return MakeTEMA(p.Window(p.P1(), "period"), p.Alpha()); }},
    // Close-based oscillators.
    {"RSI", [](Params& p) { return MakeRSI(p.Window(p.P() < 2 ? 2 : p.P(), "period")); }},
    {"MACD",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeMACD(p.Window(Params::AtLeast1(Params::Or(d.fast, 12)), "fast"),
                       p.Window(Params::AtLeast1(Params::Or(d.slow, 26)), "slow"),
                       p.Window(Params::AtLeast1(Params::Or(d.signal, 9)), "signal"));
     }},
    {"MOMENTUM", [](Params& p) { return MakeMomentum(p.Window(p.P1(), "period")); }},
    {"ROC", [](Params& p) { return MakeROC(p.Window(p.P1(), "period")); }},
    {"TRIX", [](Params& p) { return MakeTRIX(p.Window(p.P1(), "period"), p.Alpha()); }},
    {"STOCHRSI",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeStochRSI(p.Window(p.P1(), "period"),
                           p.Window(Params::AtLeast1(Params::Or(d.slow, 14)), "slow"),
                           p.Window(Params::PositiveOr(d.k_period, 3), "k_period"),
                           p.Window(Params::PositiveOr(d.d_period, 3), "d_period"));
     }},
    // Close-based volatility.
    {"BOLLINGER",
     [](Params& p) {
       return MakeBollinger(p.Window(p.P() < 2 ? 2 : p.P(), "period"),
                            Params::Or(p.def().k_mult, 2.0));
     }},
    {"STDDEV", [](Params& p) { return MakeStdDev(p.Window(p.P1(), "period")); }},
    {"HISTORICAL_VOLATILITY",
     [](Params& p) {
       return MakeHistoricalVolatility(p.Window(p.P1(), "period"),
                                       Params::PositiveOr(p.def().annual_days, 252));
     }},
    // China-market classics: these read Period with their own defaults, not 14.
    {"BIAS",
     [](Params& p) { return MakeBIAS(p.Window(Params::PositiveOr(p.def().period, 6), "period")); }},
    {"DMA",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeDMA(p.Window(Params::PositiveOr(d.fast, 10), "fast"),
                      p.Window(Params::PositiveOr(d.slow, 50), "slow"),
                      p.Window(Params::PositiveOr(d.signal, 10), "signal"));
     }},
    {"BBI",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeBBI(p.Window(Params::PositiveOr(d.period, 3), "period"),
                      p.Window(Params::PositiveOr(d.fast, 6), "fast"),
                      p.Window(Params::PositiveOr(d.slow, 12), "slow"),
                      p.Window(Params::PositiveOr(d.signal, 24), "signal"));
     }},
    {"PSY",
     [](Params& p) { return MakePSY(p.Window(Params::PositiveOr(p.def().period, 12), "period")); }},
    {"VR",
     [](Params& p) { return MakeVR(p.Window(Params::PositiveOr(p.def().period, 26), "period")); }},
    {"ARBR",
     [](Params& p) { return MakeARBR(p.Window(Params::PositiveOr(p.def().period, 26), "period")); }},
    // Trend and range.
    {"ADX", [](Params& p) { return MakeADX(p.Window(p.P1(), "period")); }},
    {"DMI", [](Params& p) { return MakeADX(p.Window(p.P1(), "period")); }},
    {"ATR", [](Params& p) { return MakeATR(p.Window(p.P1(), "period")); }},
    {"SAR",
     [](Params& p) {
       return MakeSAR(Params::Or(p.def().af_step, 0.02), Params::Or(p.def().af_max, 0.2));
     }},
    {"SUPERTREND",
     [](Params& p) {
       return MakeSuperTrend(p.Window(p.P1(), "period"), Params::Or(p.def().k_mult, 3.0));
     }},
    {"AROON", [](Params& p) { return MakeAroon(p.Window(p.P1(), "period")); }},
    // High-low oscillators.
    {"CCI", [](Params& p) { return MakeCCI(p.Window(p.P1(), "period")); }},
    {"WILLIAMS_R", [](Params& p) { return MakeWilliamsR(p.Window(p.P1(), "period")); }},
    {"KDJ",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeKDJ(p.Window(p.P1(), "period"),
                      p.Window(Params::PositiveOr(d.k_period, 3), "k_period"),
                      p.Window(Params::PositiveOr(d.d_period, 3), "d_period"));
     }},
    {"STOCH",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeStoch(p.Window(p.P1(), "period"),
                        p.Window(Params::AtLeast1(Params::Or(d.k_period, 3)), "k_period"),
                        p.Window(Params::AtLeast1(Params::Or(d.d_period, 3)), "d_period"));
     }},
    {"UO",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeUO(p.Window(p.P1(), "period"),
                     p.Window(Params::AtLeast1(Params::Or(d.p2, 14)), "p2"),
                     p.Window(Params::AtLeast1(Params::Or(d.p3, 28)), "p3"));
     }},
    // Price channels.
    {"KELTNER",
     [](Params& p) {
       return MakeKeltner(p.Window(p.P1(), "period"), Params::Or(p.def().k_mult, 2.0));
     }},
    {"DONCHIAN", [](Params& p) { return MakeDonchian(p.Window(p.P1(), "period")); }},
    // Volume.
    {"OBV", [](Params&) { return MakeOBV(); }},
    {"AD", [](Params&) { return MakeAD(); }},
    {"CMF", [](Params& p) { return MakeCMF(p.Window(p.P1(), "period")); }},
    {"MFI", [](Params& p) { return MakeMFI(p.Window(p.P1(), "period")); }},
    {"VWAP", [](Params&) { return MakeVWAP(); }},
    {"VOLUME_AVG", [](Params& p) { return MakeVolumeAvg(p.Window(p.P1(), "period")); }},
    {"VOLUME_BREAKOUT",
     [](Params& p) {
       const IndicatorDef& d = p.def();
       return MakeVolumeBreakout(p.Window(Params::AtLeast1(Params::Or(d.fast, 14)), "fast"),
                                 p.Window(Params::AtLeast1(Params::Or(d.slow, 30)), "slow"));
     }},
}};

const std::array<std::string_view, 40> kNames = [] {
  std::array<std::string_view, 40> names{};
  for (size_t i = 0; i < kTable.size(); ++i) names[i] = kTable[i].name;
  return names;
}();

// Unicode upper-casing as far as it can reach a name of the table: ASCII letters, and the two
// non-ASCII letters whose upper case is ASCII (U+0131 dotless i -> I, U+017F long s -> S).
std::string UpperName(std::string_view s) {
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

std::string_view Canonical(std::string_view upper) {
  if (upper == "MA") return "SMA";
  if (upper == "VOL") return "VOLUME_AVG";
  if (upper == "BOLL") return "BOLLINGER";
  return upper;
}

}  // namespace

Result<std::unique_ptr<Indicator>> Build(const IndicatorDef& def) {
  const std::string upper = UpperName(def.type);
  const std::string_view name = Canonical(upper);
  for (const Row& row : kTable) {
    if (row.name != name) continue;
    Params params(def);
    IndicatorPtr ind = row.build(params);
    if (!params.error().empty()) return Fail(params.error());
    if (!ind) return Failf("indicator type {} is not built yet", row.name);
    return ind;
  }
  return Failf("unknown indicator type: {}", def.type);
}

std::span<const std::string_view> TypeNames() { return kNames; }

}  // namespace tamor::indicators
