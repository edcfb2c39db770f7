/*
 * Tests the market-trend gate from its definition to its daily answers. It covers whether a
 * definition is active, its description and validation messages, and which of request filter and
 * document wins. It also covers the gate's lookups on daily and intraday timeframes, the JSON of
 * its state, and gates loaded from an in-memory store for each preset, custom rules, several
 * combined indexes, history limits and load failures. The helpers build one flat bar per day from
 * a list of closes and render the gate's answers as a string of '.', '0' and '1', so each case
 * compares against a pattern worked out by hand. GateTest keeps one store and a background context
 * for a test's loads, which span day 0 to day 400.
 */
#include "engine/backtest/market_trend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/memory_market_store.h"

// Expected gate states were worked out by hand from the closes (the MACD ones with a python3
// script of the averages' formulas), not read back from the gate.

namespace tamor::backtest {
namespace {

using data::Bar;
using data::BarKind;

const SysSeconds kDay0 = FromUnix(1704067200);  // 2024-01-01T00:00:00Z
// Day(k) is k whole days after kDay0, so negative k gives earlier days, and every helper time
// falls at the start of a day.
SysSeconds Day(int k) { return kDay0 + std::chrono::days(k); }

// Only the index symbol, preset and params are set; every other field, such as enabled and
// combine, keeps the struct's default.
MarketTrendDef Def(std::string preset, Json params = Json::object(), std::string code = "I") {
  return MarketTrendDef{.index_symbol = std::move(code), .preset = std::move(preset), .params = std::move(params)};
}

// The parse result is dereferenced without a check, so the text must be valid JSON.
Json J(const char* text) { return *ParseJson(text); }

// Index bars on consecutive days from day 0 (or from `first`), one close each.
std::vector<Bar> IndexBars(const std::vector<double>& closes, const std::string& code = "I", int first = 0,
                           int64_t market = 1) {
  std::vector<Bar> out;
  for (size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    // Open, high, low and close all equal c, so any price field a rule reads gives the same value;
    // market defaults to 1, the same default market the loads below use.
    out.push_back(Bar{.market_id = market, .symbol = code, .time = Day(first + static_cast<int>(i)), .open = c,
                      .high = c, .low = c, .close = c, .volume = 1, .adj_factor = 1});
  }
  return out;
}

// The gate's answers on days 0 .. n-1: '.' not known, '0' refused, '1' allowed.
std::string States(const MarketTrendGate& g, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    const MarketTrendState s = g.StateAt(Day(k));
    // Known is tested first: a day the gate does not know prints '.' whatever allowed holds.
    out += !s.known ? '.' : s.allowed ? '1' : '0';
  }
  return out;
}

class GateTest : public ::testing::Test {
 protected:
  Result<MarketTrendGatePtr> Load(const MarketTrendDef& def, std::string_view timeframe = "1d", int64_t market = 1) {
    // Every load through this helper covers Day(0) to Day(400); the default "1d" timeframe gives a
    // daily gate.
    return LoadMarketTrendGate(ctx_, store_, &def, market, Day(0), Day(400), timeframe);
  }
  testing::MemoryMarketStore store_;
  Context ctx_ = Context::Background();
};

TEST(MarketTrendDef, CodesActivityAndDescription) {
  struct Case {
    MarketTrendDef def;
    bool active;
    std::string describe;
  };
  const Json custom = J(R"({"conditions": []})");
  // Each row pairs a definition with Active's answer and the exact Describe text. The rows show
  // that a disabled definition, or one with only blank symbols, is inactive and describes as
  // empty. Index symbols are trimmed and deduplicated and win over index_symbol. combine and
  // preset names ignore case and spaces. An unparsable parameter falls back to its default. A
  // params value of 0 yields to the top-level field, a fractional window of 20.9 becomes 20, and
  // an unknown preset is described as the default close_ma.
  const Case cases[] = {
      {MarketTrendDef{.enabled = false, .index_symbol = "I"}, false, ""},
      {MarketTrendDef{.index_symbols = {"", "  "}}, false, ""},
      {MarketTrendDef{.index_symbol = "X", .index_symbols = {"000300.SH", " 000300.SH ", "399006.SZ"}}, true,
       "000300.SH、399006.SZ（全部满足） 收盘站上 250 日均线才开仓"},
      {MarketTrendDef{.index_symbols = {"A", "B"}, .combine = " ANY "}, true, "A、B（任一满足） 收盘站上 250 日均线才开仓"},
      {MarketTrendDef{.enabled = true, .index_symbol = " I ", .components = nullptr}, true, "I 收盘站上 250 日均线才开仓"},
      {Def("macd", {{"mode", " DIF_ZERO"}}), true, "I MACD DIF 在零轴之上才开仓"},
      {Def("MACD"), true, "I MACD DIF 在 DEA 之上才开仓"},
      {MarketTrendDef{.index_symbol = "I", .components = custom}, true, "I 自定义条件满足才开仓"},
      {Def("ma_cross"), true, "I 20 日均线在 60 日均线之上才开仓"},
      {Def("ma_slope", {{"lookback", "8"}}), true, "I 20 日均线较 8 日前抬升才开仓"},
      {Def("momentum", {{"min_pct", 1.5}}), true, "I 近 20 日涨幅 > 1.5% 才开仓"},
      {Def("momentum", {{"min_pct", "x"}}), true, "I 近 20 日涨幅 > 0% 才开仓"},
      {Def("drop_pause"), true, "I 单日跌幅 ≥ 2% 后 3 日内不开新仓"},
      {Def("drop_pause", {{"drop_pct", "0.25"}, {"pause_days", 5}}), true, "I 单日跌幅 ≥ 0.25% 后 5 日内不开新仓"},
      {Def("close_ma", {{"direction", "below"}, {"ma_window", "30"}}), true, "I 收盘跌破 30 日均线才开仓"},
      {MarketTrendDef{.index_symbol = "I", .ma_window = 60, .direction = " Below", .params = {{"ma_window", 0}}},
       true, "I 收盘跌破 60 日均线才开仓"},
      {Def("close_ma", {{"ma_window", 20.9}}), true, "I 收盘站上 20 日均线才开仓"},
      {Def("Foo"), true, "I 收盘站上 250 日均线才开仓"},  // described, though it does not validate
  };
  for (const Case& c : cases) {
    // The description is streamed so that a failing Active check names its row.
    EXPECT_EQ(Active(&c.def), c.active) << c.describe;
    EXPECT_EQ(Describe(&c.def), c.describe);
  }
  EXPECT_FALSE(Active(nullptr));
  EXPECT_EQ(Describe(nullptr), "");
  // A null definition is both inactive and valid.
  EXPECT_TRUE(Validate(nullptr));
  // Inactive definitions are valid whatever they hold.
  MarketTrendDef off = Def("Foo");
  off.enabled = false;
  EXPECT_TRUE(Validate(&off));
}

TEST(MarketTrendDef, ValidateErrors) {
  struct Case {
    MarketTrendDef def;
    std::string error;  // empty: valid; else the message or its beginning
  };
  MarketTrendDef both = Def("close_ma");
  both.combine = "both";
  MarketTrendDef any = Def("close_ma");
  any.combine = " Any ";
  MarketTrendDef custom_null = Def("custom");
  MarketTrendDef custom_list = Def("custom");
  custom_list.components = J("[1]");
  MarketTrendDef custom_empty = Def("custom");
  custom_empty.components = Json::object();
  MarketTrendDef custom_bad = Def("");
  custom_bad.components = J(R"({"indicators": [{"id": "x", "type": "nope"}],
      "conditions": [{"id": "c", "type": "compare", "parameters": {"left": "close", "op": ">", "right": "1"}}],
      "signals": {"entry": {"parameters": {"trigger_condition": "c"}}}})");
  // Rows show that combine accepts only all or any, ignoring case and spaces. A fast period is
  // compared with the slow one, and an omitted slow takes its default, so a fast of 60 for
  // ma_cross or 26 for macd fails as equal. drop_pct must be above 0 even when given as text, and
  // an unknown preset is quoted with its whitespace escaped. A custom rule needs a components
  // object with an entry trigger, and an empty preset with components counts as custom. Numeric
  // parameters may reach 100000 but not exceed it.
  const Case cases[] = {
      {both, "大盘趋势：combine 只支持 all / any"},
      {any, ""},
      {Def("ma_cross", {{"fast", 60}, {"slow", 20}}), "大盘趋势：快均线周期(60)必须小于慢均线周期(20)"},
      {Def("ma_cross", {{"fast", 60}}), "大盘趋势：快均线周期(60)必须小于慢均线周期(60)"},
      {Def("macd", {{"fast", 26}}), "大盘趋势：MACD 快线周期(26)必须小于慢线周期(26)"},
      {Def("drop_pause", {{"drop_pct", 0}}), "大盘趋势：暴跌阈值 drop_pct 必须大于 0"},
      {Def("drop_pause", {{"drop_pct", "-1"}}), "大盘趋势：暴跌阈值 drop_pct 必须大于 0"},
      {Def("Foo"), R"(大盘趋势：不支持的规则 "Foo")"},
      {Def(" Foo\n"), R"(大盘趋势：不支持的规则 " Foo\n")"},
      {custom_null, "大盘趋势：自定义规则缺少 components"},
      {custom_list, "大盘趋势：自定义规则解析失败："},
      {custom_empty, "大盘趋势：自定义规则缺少入场信号（signals.entry.trigger_condition）"},
      {custom_bad, "大盘趋势：自定义规则无效：unknown indicator type: NOPE"},
      {Def("close_ma", {{"ma_window", 100000}}), ""},
      {Def("close_ma", {{"ma_window", 100001}}), "大盘趋势：参数 ma_window 为 100001，超过上限 100000"},
      {Def("ma_slope", {{"lookback", 1e12}}), "大盘趋势：参数 lookback 为 1000000000000，超过上限 100000"},
  };
  for (const Case& c : cases) {
    Status st = Validate(&c.def);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else {
      ASSERT_FALSE(st) << c.error;
      // StartsWith lets a row give only the fixed front of a message whose tail carries the
      // parser's detail, as for custom_list.
      EXPECT_THAT(st.error().message(), ::testing::StartsWith(c.error));
    }
  }
}

TEST(MarketTrendDef, ResolvePrefersTheRequestsFilterEvenWhenOff) {
  const std::optional<MarketTrendDef> doc = Def("close_ma");
  std::optional<MarketTrendDef> filter = Def("macd");
  filter->enabled = false;
  // Addresses are compared, so ResolveMarketTrend must return a reference to one of its arguments;
  // a present filter wins even when disabled, and only an absent one falls through to the
  // document.
  EXPECT_EQ(&ResolveMarketTrend(filter, doc), &filter);
  EXPECT_EQ(&ResolveMarketTrend(std::nullopt, doc), &doc);
}

TEST(MarketTrendGate, DailyAndIntradayLookups) {
  // Dates 2024-01-02 (allowed) and 2024-01-04 (refused).
  const std::vector<TrendDay> table = {{19724, true}, {19726, false}};
  const MarketTrendGate daily(table, false, "r");
  const MarketTrendGate intraday(table, true, "r");
  const SysSeconds jan1 = Day(0), jan2 = Day(1), jan3 = Day(2), jan4 = Day(3);

  // A daily gate answers a time later in a day with that day's row. A day without a row takes the
  // latest earlier row, so day 3 gets day 2's. Before the first row the state is unknown, with
  // only the rule filled in.
  EXPECT_EQ(daily.StateAt(jan4 + std::chrono::hours(10)),
            (MarketTrendState{.date = "2024-01-04", .known = true, .allowed = false, .rule = "r"}));
  EXPECT_EQ(daily.StateAt(jan3), (MarketTrendState{.date = "2024-01-02", .known = true, .allowed = true, .rule = "r"}));
  EXPECT_EQ(daily.StateAt(jan1), (MarketTrendState{.rule = "r"}));
  // Allow lets unknown days through, so a gate never blocks before its history begins.
  EXPECT_TRUE(daily.Allow(jan1));
  EXPECT_FALSE(daily.Allow(jan4));
  EXPECT_TRUE(daily.Allow(jan3));

  // Intraday bars never see their own day.
  EXPECT_EQ(intraday.StateAt(jan4 + std::chrono::hours(10)).date, "2024-01-02");
  EXPECT_TRUE(intraday.Allow(jan4 + std::chrono::hours(10)));
  EXPECT_FALSE(intraday.StateAt(jan2 + std::chrono::minutes(570)).known);
  EXPECT_EQ(intraday.StateAt(Day(9)).date, "2024-01-04");

  // An absent gate.
  EXPECT_EQ(StateAt(nullptr, jan4), MarketTrendState{});
  EXPECT_TRUE(Allow(nullptr, jan4));
  EXPECT_EQ(Rule(nullptr), "");
  EXPECT_EQ(Rule(&daily), "r");
}

TEST(MarketTrendGate, StateJson) {
  // Empty date and rule are left out, while known and allowed are always written.
  EXPECT_EQ(DumpJson(ToJson(MarketTrendState{})), R"({"known":false,"allowed":false})");
  const MarketTrendState s{.date = "2024-01-04", .known = true, .allowed = true, .rule = "r"};
  EXPECT_EQ(DumpJson(ToJson(s)), R"({"date":"2024-01-04","known":true,"allowed":true,"rule":"r"})");
  MarketTrendState back;
  // The "Date" key still fills date, so keys are read without regard to case.
  ASSERT_TRUE(FromJson(J(R"({"Date":"2024-01-04","known":true,"allowed":true,"rule":"r"})"), back));
  EXPECT_EQ(back, s);
  // A value of the wrong type fails the read.
  EXPECT_FALSE(FromJson(J(R"({"known":"yes"})"), back));
}

TEST_F(GateTest, PresetRules) {
  struct Case {
    MarketTrendDef def;
    std::vector<double> closes;
    std::string states;
  };
  const std::vector<double> wave = {10, 11, 12, 11, 10, 12};
  // Closes 10, 11, 12, 11, 10, 12:
  //   3-day averages from day 2: 11, 11.33, 11, 11; 2-day: 10.5, 11.5, 11.5, 10.5, 11 from day 1.
  //   2-day changes from day 2: +20 %, 0, -16.7 %, +9.1 %.
  const Case cases[] = {
      {Def("close_ma", {{"ma_window", 3}}), wave, "..1001"},
      {Def("close_ma", {{"ma_window", 3}, {"direction", "below"}}), wave, "..0110"},
      {Def("ma_cross", {{"fast", 2}, {"slow", 3}}), wave, "..1100"},
      {Def("ma_slope", {{"ma_window", 2}, {"lookback", 2}}), wave, "...100"},
      {Def("momentum", {{"lookback", 2}, {"min_pct", 5}}), wave, "..1001"},
      {Def("momentum", {{"lookback", 2}}), {10, 10, 10, 10}, "..00"},  // flat is not a rise
      {Def("momentum", {{"lookback", 1}}), {0, 10, 11}, "..1"},       // base close 0: no state
      // The 2.1 % fall of day 1 blocks days 1 to 3.
      {Def("drop_pause"), {100, 97.9, 98, 99, 100}, ".0001"},
      {Def("drop_pause", {{"drop_pct", 3}, {"pause_days", 1}}), {100, 97.9, 94, 99}, ".101"},
  };
  for (const Case& c : cases) {
    testing::MemoryMarketStore store;
    store.AddBars(BarKind::kDaily, IndexBars(c.closes));
    // Each row gets a fresh store so rows do not share bars; the range is Day(0) to Day(30).
    auto g = LoadMarketTrendGate(ctx_, store, &c.def, 1, Day(0), Day(30), "1d");
    ASSERT_TRUE(g) << Describe(&c.def) << ": " << g.error().message();
    ASSERT_TRUE(*g);
    EXPECT_EQ(States(**g, static_cast<int>(c.closes.size())), c.states) << Describe(&c.def);
    // A gate's Rule is its definition's Describe text.
    EXPECT_EQ((*g)->Rule(), Describe(&c.def));
  }
}

TEST_F(GateTest, MacdNeedsItsWarmUp) {
  // c[i] = 100 + (i mod 17) - 0.5 (i mod 5): no state before bar 119 (warm-up 120).
  std::vector<double> closes;
  for (int i = 0; i < 130; ++i) closes.push_back(100 + (i % 17) - 0.5 * (i % 5));
  store_.AddBars(BarKind::kDaily, IndexBars(closes));
  // Both modes need the same warm-up, so only the last 11 states differ. The Describe texts tie
  // dif_dea to DIF against DEA and dif_zero to DIF against the zero axis.
  for (const auto& [mode, tail] : {std::pair<std::string, std::string>{"dif_dea", "00000000011"},
                                   std::pair<std::string, std::string>{"dif_zero", "10000000000"}}) {
    auto g = Load(Def("macd", {{"mode", mode}}));
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(States(**g, 130), std::string(119, '.') + tail) << mode;
  }
}

TEST_F(GateTest, CustomRuleUsesTheEmbeddedEntrySignal) {
  // Entry when close > 11; closes 10, 11, 12 repeating. Warm-up max(30, ...) + 10 = 40: the
  // first state is bar 39's.
  std::vector<double> closes;
  // Only every third close, 12, exceeds 11; bar 39 is a 10, so the states from it run "001001".
  for (int i = 0; i < 45; ++i) closes.push_back(10 + i % 3);
  store_.AddBars(BarKind::kDaily, IndexBars(closes));
  // An empty preset with components selects the custom rule.
  MarketTrendDef def = Def("");
  def.components = J(R"({
      "conditions": [{"id": "c", "type": "compare", "parameters": {"left": "close", "op": ">", "right": "11"}}],
      "signals": {"entry": {"parameters": {"trigger_condition": "c"}}}})");
  auto g = Load(def);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(States(**g, 45), std::string(39, '.') + "001001");
  EXPECT_EQ((*g)->Rule(), "I 自定义条件满足才开仓");
}

TEST_F(GateTest, NotEnoughIndexHistory) {
  MarketTrendDef def = Def("close_ma");
  // 250 bars for a 250-day window: only the last one has a state.
  store_.AddBars(BarKind::kDaily, IndexBars(std::vector<double>(250, 10), "I", -249));
  auto g = Load(def);
  ASSERT_TRUE(g) << g.error().message();
  // size counts the gate's table rows.
  EXPECT_EQ((*g)->size(), 1u);

  testing::MemoryMarketStore short_store;
  short_store.AddBars(BarKind::kDaily, IndexBars(std::vector<double>(249, 10), "I", -248));
  // With 249 bars no day fills the 250-bar window, so the load fails with this message instead of
  // returning an empty gate.
  auto bad = LoadMarketTrendGate(ctx_, short_store, &def, 1, Day(0), Day(10), "1d");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "大盘趋势：参考指数 I 在回测区间内没有足够的历史数据（至少需要 250 个交易日），请检查指数代码是否正确，"
            "或该指数是否已完成数据同步");
}

TEST_F(GateTest, TheIndexHistoryStartsOneAndAHalfWarmUpsPlus45DaysBack) {
  // Window 10: bars from 15 + 45 = 60 days before the start are read, and no earlier.
  store_.AddBars(BarKind::kDaily, IndexBars(std::vector<double>(10, 10), "I", -69));  // days -69 .. -60
  const MarketTrendDef def = Def("close_ma", {{"ma_window", 10}});
  auto g = Load(def);
  ASSERT_FALSE(g);  // only day -60 is inside the window
  store_.AddBars(BarKind::kDaily, IndexBars(std::vector<double>(9, 10), "I", -59));
  g = Load(def);
  ASSERT_TRUE(g) << g.error().message();
  // With days -60 to -51 now read, day -51 is the first with 10 bars and gets its own date; day
  // -52 has only 9 and stays unknown.
  EXPECT_EQ((*g)->StateAt(Day(-51)).date, UTCDateKey(Day(-51)));
  EXPECT_FALSE((*g)->StateAt(Day(-52)).known);
}

TEST_F(GateTest, IndexesCombineWithAllOrAny) {
  // One-day momentum. A: days 0-3 and 5, closes 10 11 10 11 | 11: day 1 up, 2 down, 3 up,
  // day 5 flat. B: days 2-5, closes 10 9 10 11: day 3 down, 4 up, 5 up.
  store_.AddBars(BarKind::kDaily, IndexBars({10, 11, 10, 11}, "A"));
  store_.AddBars(BarKind::kDaily, IndexBars({11}, "A", 5));
  store_.AddBars(BarKind::kDaily, IndexBars({10, 9, 10, 11}, "B", 2));
  MarketTrendDef def = Def("momentum", {{"lookback", 1}});
  def.index_symbol = "";
  def.index_symbols = {"A", "B"};
  struct Case {
    std::string combine, states;
  };
  // Days 1 and 2 are dropped (B knows nothing yet); A's day 4 is its day 3.
  for (const Case& c : {Case{"", "...010"}, Case{"all", "...010"}, Case{"ANY", "...111"}, Case{" any ", "...111"}}) {
    def.combine = c.combine;
    auto g = Load(def);
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(States(**g, 6), c.states) << c.combine;
    // Every variant keeps three rows, days 3 to 5. Day 3 has A up and B down, so all refuses and
    // any allows. Day 4 has A carrying day 3's rise and B up. Day 5 has A flat and B up.
    EXPECT_EQ((*g)->size(), 3u);
  }
  // Describe reflects the last combine set, " any ", trimmed and read as any.
  EXPECT_EQ(Describe(&def), "A、B（任一满足） 近 1 日涨幅 > 0% 才开仓");

  // Table days count from the Unix epoch, which is why day 5 is queried as FromUnix(5 * 86400).
  const MarketTrendGatePtr a = std::make_shared<const MarketTrendGate>(std::vector<TrendDay>{{5, true}}, false, "");
  const MarketTrendGatePtr b = std::make_shared<const MarketTrendGate>(std::vector<TrendDay>{{3, false}}, false, "");
  EXPECT_EQ(CombineTrendGates({a, b}, true)->Table().size(), 1u);  // day 3: a knows nothing yet
  // A true last argument means any: a's allowed day 5 with b's carried refusal passes, while all
  // refuses.
  EXPECT_TRUE(CombineTrendGates({a, b}, true)->Allow(FromUnix(5 * 86400)));
  EXPECT_FALSE(CombineTrendGates({a, b}, false)->Allow(FromUnix(5 * 86400)));
}

TEST_F(GateTest, IntradayRunsSeeThePreviousDay) {
  store_.AddBars(BarKind::kDaily, IndexBars({10, 11, 10, 11}));
  const MarketTrendDef def = Def("momentum", {{"lookback", 1}});
  for (std::string_view tf : {"1h", "1m"}) {
    auto g = Load(def, tf);
    ASSERT_TRUE(g) << g.error().message();
    // Both "1h" and "1m" make a gate that answers from the previous day.
    EXPECT_TRUE((*g)->PrevDay());
    // Day 2 fell, but a bar of day 2 sees day 1 (a rise); day 3 sees day 2, day 4 day 3.
    EXPECT_EQ(States(**g, 5), "..101");
  }
  auto daily = Load(def, "hourly");  // only the exact texts make an intraday gate
  ASSERT_TRUE(daily);
  EXPECT_FALSE((*daily)->PrevDay());
}

TEST_F(GateTest, IndexMarketAndLoadFailures) {
  store_.AddBars(BarKind::kDaily, IndexBars({10, 11, 10}, "I", 0, 1));
  store_.AddBars(BarKind::kDaily, IndexBars({10, 9, 10}, "I", 0, 3));
  MarketTrendDef def = Def("momentum", {{"lookback", 1}});
  EXPECT_EQ(States(**Load(def, "1d", 3), 3), ".01");  // the run's market
  EXPECT_EQ(States(**Load(def, "1d", 0), 3), ".10");  // none given: market 1
  // The definition's own index market overrides the run's market.
  def.index_market_id = 1;
  EXPECT_EQ(States(**Load(def, "1d", 3), 3), ".10");

  // The injected fault hits LoadDailyBars for symbol I; the loader wraps it with a prefix naming
  // the index.
  store_.InjectFault("LoadDailyBars", "I", Error("boom"));
  auto g = Load(def);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "load market trend index I: boom");
}

TEST_F(GateTest, RangeLoader) {
  store_.AddBars(BarKind::kDaily, IndexBars({10, 11, 10}));
  const MarketTrendDef def = Def("momentum", {{"lookback", 1}});
  // The range loader takes date texts instead of times and gives the same answers as a daily load
  // over those days.
  auto g = LoadMarketTrendGateRange(ctx_, store_, &def, 1, "2024-01-01", "2024-01-03", "1d");
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(States(**g, 3), ".10");

  auto bad = LoadMarketTrendGateRange(ctx_, store_, &def, 1, "2024-01-01", "soon", "1d");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("invalid end_date: "));

  MarketTrendDef off = def;
  off.enabled = false;
  // A disabled definition succeeds with a null gate even though "x" and "y" are not dates, so the
  // dates are not parsed then.
  auto none = LoadMarketTrendGateRange(ctx_, store_, &off, 1, "x", "y", "1d");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace tamor::backtest
