// The evaluator's normal path (typed steps, commits that take over the live step, hidden slots)
// held against its straightforward path (virtual calls, every commit computed anew, line
// references read from the instances) over random documents and bar sequences, and whole engine
// runs with either path: every signal, node result, value, trade and equity point must agree to
// the bit. Whole runs of both engines also read their bars either as the store's own columns
// or through the bar records, with the same outcome; and portfolio runs whose workers evaluate
// the symbols' signals ahead of the dates match runs that evaluate them date by date in the
// date loop.
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/backtest/linear_engine.h"
#include "engine/backtest/sdl_engine.h"
#include "engine/backtest/sdl_evaluator.h"
#include "engine/common/timeutil.h"
#include "engine/indicators/factory.h"
#include "engine/testing/memory_market_store.h"
#include "engine/testing/synthetic_bars.h"

namespace tamor::backtest {
namespace {

using indicators::IndicatorDef;

bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

class RandomDoc {
 public:
  explicit RandomDoc(uint64_t seed) : rng_(seed) {}

  SDLStrategyDef Make() {
    SDLStrategyDef d;
    const std::span<const std::string_view> types = indicators::TypeNames();
    const int n_ind = Int(1, 7);
    for (int i = 0; i < n_ind; ++i) {
      IndicatorDef def{.type = std::string(types[static_cast<size_t>(Int(0, static_cast<int>(types.size()) - 1))])};
      if (Chance(0.7)) def.period = Int(1, 25);
      if (Chance(0.3)) def.fast = Int(1, 12);
      if (Chance(0.3)) def.slow = Int(1, 30);
      if (Chance(0.3)) def.signal = Int(1, 9);
      if (!indicators::Build(def)) continue;  // a family not built, or parameters it refuses
      // Now and then an id repeats (the later one wins) or is a bar key.
      std::string id = Chance(0.1) && !ids_.empty() ? ids_[0] : Chance(0.05) ? "close" : "i" + std::to_string(i);
      ids_.push_back(id);
      d.indicators.push_back({id, def});
    }
    const int n_cond = Int(1, 10);
    for (int i = 0; i < n_cond; ++i) {
      const std::string id = Chance(0.05) && !nodes_.empty() ? nodes_[0] : "c" + std::to_string(i);
      nodes_.push_back(id);
      SDLConditionDef c{.id = id};
      switch (Int(0, 4)) {
        case 0:
          c.type = "compare";
          c.left_type = Pick({"indicator", "close", "open", "volume", "pct_chg", "amount", "value", "nope"});
          c.left_id = Ref();
          c.left_val = Int(-5, 120);
          c.op = Pick({">", "<", ">=", "<=", "==", "!=", "~"});
          c.right_type = Pick({"indicator", "value", "high", "low"});
          c.right_id = Ref();
          c.right_val = Int(-5, 120);
          c.right_multiplier = Chance(0.3) ? 1.01 : 0;
          break;
        case 1:
          c.type = "crossover";
          c.fast_id = Ref();
          c.slow_id = Ref();
          c.cross_type = Pick({"crossover", "crossunder", "sideways"});
          break;
        case 2:
          c.type = "threshold";
          c.indicator_id = Ref();
          c.threshold_type = Pick({"above", "below", "between", "odd"});
          c.value = Int(-10, 80);
          c.value2 = c.value + Int(0, 40);
          break;
        case 3:
          c.type = "rising";
          c.indicator_id = Ref();
          c.lookback = Int(0, 6);
          c.direction = Pick({"", "up", "down", "falling", "Rising", "x"});
          c.min_pct = Chance(0.3) ? 0.5 : 0;
          break;
        default:
          c.type = "mystery";
          break;
      }
      d.conditions.push_back(c);
    }
    const int n_logic = Int(0, 6);
    std::vector<std::string> logic_ids;
    for (int i = 0; i < n_logic; ++i) logic_ids.push_back("l" + std::to_string(i));
    for (int i = 0; i < n_logic; ++i) {
      SDLLogicDef l{.id = logic_ids[static_cast<size_t>(i)], .type = Pick({"and", "or", "not", "sequence", "xor"})};
      const int n_in = Int(0, 4);
      for (int k = 0; k < n_in; ++k) {
        // Any node, a later logic node included (it reads the previous bar's result).
        l.inputs.push_back(Chance(0.3) ? logic_ids[static_cast<size_t>(Int(0, n_logic - 1))]
                                       : nodes_[static_cast<size_t>(Int(0, static_cast<int>(nodes_.size()) - 1))]);
      }
      if (l.type == "sequence") {
        if (Chance(0.5)) {
          const int stages = Int(1, 3);
          l.inputs.clear();
          for (int k = 0; k < stages; ++k) {
            l.stages.push_back({.condition_id = nodes_[static_cast<size_t>(Int(0, static_cast<int>(nodes_.size()) - 1))],
                                .timeout_bars = Int(0, 4)});
          }
        }
        l.n = Int(0, 5);
        l.reset_on_timeout = Chance(0.5);
      }
      d.logic.push_back(l);
    }
    std::vector<std::string> all = nodes_;
    all.insert(all.end(), logic_ids.begin(), logic_ids.end());
    d.signals.entry.trigger_id = all[static_cast<size_t>(Int(0, static_cast<int>(all.size()) - 1))];
    d.signals.exit.trigger_id = all[static_cast<size_t>(Int(0, static_cast<int>(all.size()) - 1))];
    node_ids_ = all;
    return d;
  }

  // Every node id of the last document.
  const std::vector<std::string>& NodeIds() const { return node_ids_; }

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

 private:
  std::string Pick(std::initializer_list<const char*> options) {
    return *(options.begin() + Int(0, static_cast<int>(options.size()) - 1));
  }

  // A reference: an indicator id, one of its lines or aliases, a bar key, or nothing known.
  std::string Ref() {
    if (ids_.empty() || Chance(0.15)) return Pick({"close", "Volume", "pct_chg", "amount", "ghost", "", "ghost.line"});
    const std::string id = ids_[static_cast<size_t>(Int(0, static_cast<int>(ids_.size()) - 1))];
    if (Chance(0.5)) return id;
    return id + "." + Pick({"signal", "histogram", "hist", "macd", "upper", "lower", "middle", "k", "d", "j",
                            "plus_di", "adx", "up", "down", "dif", "ama", "ar", "br", "nonsense", ""});
  }

  std::mt19937_64 rng_;
  std::vector<std::string> ids_;
  std::vector<std::string> nodes_;
  std::vector<std::string> node_ids_;
};

data::Bar RandomBar(RandomDoc& r, double& close) {
  data::Bar b;
  b.open = close;
  close = r.Chance(0.05) ? close : close * (1 + (r.Int(-300, 300)) / 10000.0);
  if (r.Chance(0.01)) close = 0;  // a zero close now and then (RSI's "no previous close")
  if (close == 0 && r.Chance(0.5)) close = 10;
  b.close = close;
  b.high = std::max(b.open, b.close) * 1.01;
  b.low = std::min(b.open, b.close) * 0.99;
  b.volume = r.Chance(0.03) ? 0 : r.Int(1000, 9000);
  b.amount = b.volume * b.close;
  if (r.Chance(0.005)) b.close = std::nan("");
  return b;
}

void ExpectSameState(const SDLEvaluator& fast, const SDLEvaluator& plain,
                     const std::vector<std::string>& nodes, const std::string& where) {
  for (const std::string& id : nodes) {
    ASSERT_EQ(fast.TriggerFired(id), plain.TriggerFired(id)) << where << " node " << id;
  }
  const std::map<std::string, double> a = fast.IndicatorSnapshot();
  const std::map<std::string, double> b = plain.IndicatorSnapshot();
  ASSERT_EQ(a.size(), b.size()) << where;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    ASSERT_EQ(ia->first, ib->first) << where;
    ASSERT_TRUE(SameBits(ia->second, ib->second))
        << where << " key " << ia->first << ": " << ia->second << " vs " << ib->second;
  }
}

// Daily protocol (live then commit of the same bar), intraday buckets (several live bars, then
// the commit of another bar), repeated live calls, commits without a live call, warm-up runs.
TEST(EvaluatorDiffTest, NormalPathMatchesPlainPathOnRandomDocumentsAndBars) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    RandomDoc r(seed);
    const SDLStrategyDef doc = r.Make();
    auto fast = NewSDLEvaluator(doc);
    auto plain = NewSDLEvaluator(doc);
    ASSERT_EQ(fast.has_value(), plain.has_value());
    if (!fast) continue;
    plain->UsePlainPathForTesting();
    double close = 50 + static_cast<double>(seed % 50);
    const int n = r.Int(20, 160);
    for (int i = 0; i < n; ++i) {
      const std::string where = "seed " + std::to_string(seed) + " bar " + std::to_string(i);
      const data::Bar b = RandomBar(r, close);
      switch (r.Int(0, 9)) {
        case 0:
          fast->WarmupBar(b);
          plain->WarmupBar(b);
          break;
        case 1: {  // an intraday bucket: live bars, then the bucket's own bar
          const int lives = r.Int(1, 4);
          double c = close;
          for (int k = 0; k < lives; ++k) {
            const data::Bar live = k + 1 == lives && r.Chance(0.5) ? b : RandomBar(r, c);
            ASSERT_EQ(fast->EvalBar(live), plain->EvalBar(live)) << where;
            ASSERT_NO_FATAL_FAILURE(ExpectSameState(*fast, *plain, r.NodeIds(), where));
          }
          fast->DailyClose(b);
          plain->DailyClose(b);
          break;
        }
        case 2:  // a commit with no live call before it
          fast->DailyClose(b);
          plain->DailyClose(b);
          break;
        case 3: {  // live calls of the same bar twice, then its commit
          ASSERT_EQ(fast->EvalBar(b), plain->EvalBar(b)) << where;
          ASSERT_EQ(fast->EvalBar(b), plain->EvalBar(b)) << where;
          ASSERT_NO_FATAL_FAILURE(ExpectSameState(*fast, *plain, r.NodeIds(), where));
          fast->DailyClose(b);
          plain->DailyClose(b);
          break;
        }
        case 4: {  // a live bar left without a commit
          ASSERT_EQ(fast->EvalBar(b), plain->EvalBar(b)) << where;
          break;
        }
        default:  // the daily protocol
          ASSERT_EQ(fast->EvalBar(b), plain->EvalBar(b)) << where;
          ASSERT_NO_FATAL_FAILURE(ExpectSameState(*fast, *plain, r.NodeIds(), where));
          fast->DailyClose(b);
          plain->DailyClose(b);
          break;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameState(*fast, *plain, r.NodeIds(), where));
    }
  }
}

// One run with the normal paths and one with the straightforward ones, of the same request.
std::pair<Result<Report>, Result<Report>> RunWithEitherPath(data::BarRepository& store, const SDLRunRequest& req) {
  SDLRunRequest fast_req = req, plain_req = req;
  auto fast = SDLEngine(store).Run(Context::Background(), fast_req);
  UsePlainEvaluatorsForTesting(true);
  auto plain = SDLEngine(store).Run(Context::Background(), plain_req);
  UsePlainEvaluatorsForTesting(false);
  return {std::move(fast), std::move(plain)};
}

// Two runs of one request agree: both fail with one message, or their reports are equal field
// for field. Indicator values not ready are NaN, which no == holds equal, so the visual bars
// are held equal as their JSON text (shortest round-trip numbers) and then set aside. True when
// both ran.
bool ExpectSameRuns(Result<Report>& a, Result<Report>& b, uint64_t seed) {
  EXPECT_EQ(a.has_value(), b.has_value()) << "seed " << seed;
  if (!a || !b) {
    if (!a && !b) EXPECT_EQ(a.error().message(), b.error().message()) << "seed " << seed;
    return false;
  }
  EXPECT_EQ(DumpJson(ToJson(*a)), DumpJson(ToJson(*b))) << "seed " << seed;
  a->visual_bars.clear();
  b->visual_bars.clear();
  EXPECT_TRUE(*a == *b) << "seed " << seed;
  return true;
}

// Whole runs: reports with either path are equal field for field (trades, equity curve, visual
// bars and signals included), daily and intraday.
TEST(EvaluatorDiffTest, EngineRunsMatchWithEitherPath) {
  testing::MemoryMarketStore store;
  testing::SyntheticBarsOptions opt;
  opt.symbol = "600000.SH";
  opt.count = 900;
  opt.seed = 11;
  store.AddBars(data::BarKind::kDaily, testing::SyntheticBars(opt));
  opt.kind = data::BarKind::kHourly;
  opt.count = 900 * 4;
  store.AddBars(data::BarKind::kHourly, testing::SyntheticBars(opt));
  const std::vector<data::Bar> daily = testing::SyntheticBars({.symbol = "600000.SH", .count = 900, .seed = 11});
  ASSERT_FALSE(daily.empty());

  int runs_with_trades = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    RandomDoc r(seed * 7919);
    SDLStrategyDef doc = r.Make();
    SDLRunRequest req;
    req.market_id = opt.market_id;
    req.symbol = opt.symbol;
    req.start_date = UTCDateKey(daily[200].time);
    req.end_date = UTCDateKey(daily.back().time);
    req.sdl_strategy = doc;
    req.include_visuals = true;
    req.stop_loss_pct = seed % 3 == 0 ? 0.05 : 0;
    if (seed % 4 == 0) req.precision = "1h";
    auto [fast, plain] = RunWithEitherPath(store, req);
    ASSERT_EQ(fast.has_value(), plain.has_value()) << "seed " << seed;
    if (!fast) {
      EXPECT_EQ(fast.error().message(), plain.error().message());
      continue;
    }
    if (!fast->trades.empty()) ++runs_with_trades;
    ASSERT_EQ(fast->trades.size(), plain->trades.size()) << "seed " << seed;
    ASSERT_EQ(fast->equity_curve.size(), plain->equity_curve.size()) << "seed " << seed;
    for (size_t i = 0; i < fast->equity_curve.size(); ++i) {
      ASSERT_TRUE(SameBits(fast->equity_curve[i].equity, plain->equity_curve[i].equity)) << "seed " << seed << " at " << i;
    }
    EXPECT_TRUE(*fast == *plain) << "seed " << seed;
  }
  EXPECT_GT(runs_with_trades, 5);  // the documents must exercise the trading paths
}

// A repository that hands out bar records only: the engines' series loads go through the
// contract's default, record by record.
class RecordsOnly final : public data::BarRepository {
 public:
  explicit RecordsOnly(data::BarRepository& inner) : inner_(inner) {}
  Status Close(const Context& ctx) override { return inner_.Close(ctx); }
  Result<std::optional<data::DateBounds>> DailyDateBounds(const Context& ctx, int64_t m, std::string_view s) override {
    return inner_.DailyDateBounds(ctx, m, s);
  }
  Result<std::optional<SysSeconds>> LastDailyDate(const Context& ctx, int64_t m) override {
    return inner_.LastDailyDate(ctx, m);
  }
  Result<std::vector<data::Bar>> LoadDailyBars(const Context& ctx, const data::BarQuery& q) override {
    return inner_.LoadDailyBars(ctx, q);
  }
  Result<std::vector<data::Bar>> LoadHourlyBars(const Context& ctx, const data::BarQuery& q) override {
    return inner_.LoadHourlyBars(ctx, q);
  }
  Result<std::vector<data::Bar>> LoadMinuteBars(const Context& ctx, const data::BarQuery& q) override {
    return inner_.LoadMinuteBars(ctx, q);
  }
  Result<std::vector<data::Bar>> LoadWarmupBars(const Context& ctx, const data::BarQuery& q, int n) override {
    return inner_.LoadWarmupBars(ctx, q, n);
  }

 private:
  data::BarRepository& inner_;
};

// Bars with factor steps, bars without a factor and gaps, daily and hourly, for a few symbols.
void AddRoughBars(testing::MemoryMarketStore& store, const std::vector<std::string>& symbols) {
  for (size_t i = 0; i < symbols.size(); ++i) {
    testing::SyntheticBarsOptions opt;
    opt.symbol = symbols[i];
    opt.count = 700;
    opt.seed = 31 + i;
    opt.adj_steps = {{150, 1.3}, {420, 0.8}};
    opt.missing_adj_probability = 0.03;
    opt.gap_probability = 0.02;
    store.AddBars(data::BarKind::kDaily, testing::SyntheticBars(opt));
    // Three months of hours from the start of the runs' range.
    opt.kind = data::BarKind::kHourly;
    opt.start = *ParseDateUTC("2024-06-01");
    opt.count = 24 * 90;
    opt.adj_steps = {{24 * 30, 1.1}};
    store.AddBars(data::BarKind::kHourly, testing::SyntheticBars(opt));
  }
}

TEST(EvaluatorDiffTest, EngineRunsMatchOverColumnsAndRecords) {
  testing::MemoryMarketStore store;
  const std::vector<std::string> symbols = {"600000.SH", "000001.SZ", "300750.SZ", "600519.SH", "000002.SZ"};
  AddRoughBars(store, symbols);
  RecordsOnly records(store);
  const std::string start = "2024-06-01", end = "2025-11-30";

  int runs_with_trades = 0, reused_factor = 0;
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    RandomDoc r(seed * 104729);
    SDLRunRequest req;
    req.market_id = data::kMarketAShare;
    req.symbol = symbols[seed % symbols.size()];
    req.start_date = start;
    req.end_date = end;
    req.sdl_strategy = r.Make();
    req.include_visuals = seed % 2 == 0;
    req.stop_loss_pct = seed % 3 == 0 ? 0.05 : 0;
    if (seed % 4 == 0) req.precision = "1h";
    if (seed % 5 == 0) req.granularity = req.precision = "1h";
    SDLRunRequest by_records = req;
    auto columns = SDLEngine(store).Run(Context::Background(), req);
    auto rows = SDLEngine(records).Run(Context::Background(), by_records);
    if (!ExpectSameRuns(columns, rows, seed)) continue;
    if (!columns->trades.empty()) ++runs_with_trades;
    for (const DataIssue& d : columns->data_issues) reused_factor += d.kind == "sell_reused_entry_adj";
  }
  EXPECT_GT(runs_with_trades, 5);
  EXPECT_GT(reused_factor, 0);  // a sale that writes the entry's factor into the bars

  // The portfolio engine, its symbols loaded side by side.
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    RandomDoc r(seed * 7907);
    LinearRunConfig cfg;
    cfg.market_id = data::kMarketAShare;
    cfg.symbols = symbols;
    cfg.symbols.push_back("MISSING");
    cfg.start_date = start;
    cfg.end_date = end;
    cfg.sdl_strategy = r.Make();
    cfg.precision = seed % 3 == 0 ? "1h" : "1d";
    cfg.granularity = seed % 2 == 0 ? "1d" : "";
    LinearRunConfig by_records = cfg;
    auto columns = LinearEngine(store).Run(Context::Background(), cfg);
    auto rows = LinearEngine(records).Run(Context::Background(), by_records);
    ASSERT_EQ(columns.has_value(), rows.has_value()) << "seed " << seed;
    if (!columns) {
      EXPECT_EQ(columns.error().message(), rows.error().message());
      continue;
    }
    EXPECT_TRUE(*columns == *rows) << "seed " << seed;
  }
}

// Whole runs over rough bars (factor steps, bars without a factor, gaps) with each position
// type, so that trades have several fills and sales reuse the entry's factor: the normal paths
// (the trades' factors read at the bars the run recorded for each buy and sale) against the
// straightforward ones (every factor searched by time).
TEST(EvaluatorDiffTest, EngineRunsOverRoughBarsMatchWithEitherPath) {
  testing::MemoryMarketStore store;
  const std::vector<std::string> symbols = {"600000.SH", "000001.SZ", "300750.SZ"};
  AddRoughBars(store, symbols);
  const char* const positions[] = {"position_fixed", "position_pyramid", "position_inverse_pyramid",
                                   "position_dca"};

  int runs_with_adds = 0, reused_factor = 0;
  for (uint64_t seed = 1; seed <= 32; ++seed) {
    RandomDoc r(seed * 6151);
    SDLRunRequest req;
    req.market_id = data::kMarketAShare;
    req.symbol = symbols[seed % symbols.size()];
    req.start_date = "2024-06-01";
    req.end_date = "2025-11-30";
    req.sdl_strategy = r.Make();
    req.sdl_strategy.position.type = positions[seed % std::size(positions)];
    req.include_visuals = seed % 2 == 0;
    req.take_profit_pct = seed % 3 == 0 ? 0.08 : 0;
    if (seed % 4 == 0) req.precision = "1h";
    if (seed % 5 == 0) req.granularity = req.precision = "1h";
    auto [fast, plain] = RunWithEitherPath(store, req);
    if (!ExpectSameRuns(fast, plain, seed)) continue;
    for (const Trade& t : fast->trades) {
      if (t.fills.size() > 1) {
        ++runs_with_adds;
        break;
      }
    }
    for (const DataIssue& d : fast->data_issues) reused_factor += d.kind == "sell_reused_entry_adj";
  }
  EXPECT_GT(runs_with_adds, 2);
  EXPECT_GT(reused_factor, 0);
}

// Portfolio runs over many symbols (enough that the workers share them out), with and without
// the signals evaluated ahead (on the workers and on the calling thread only): every trade,
// equity point and count must agree. Random documents
// with stops, pyramids, a holdings cap, the amount rank, intraday precision and granularity.
TEST(EvaluatorDiffTest, PortfolioRunsMatchWithSignalsEvaluatedAhead) {
  testing::MemoryMarketStore store;
  std::vector<std::string> symbols;
  for (int i = 0; i < 40; ++i) symbols.push_back(fmt::format("{:06d}.SZ", 600 + i));
  AddRoughBars(store, symbols);

  int runs_with_trades = 0;
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    RandomDoc r(seed * 6007);
    LinearRunConfig cfg;
    cfg.market_id = data::kMarketAShare;
    cfg.symbols = symbols;
    cfg.symbols.push_back("MISSING");
    cfg.start_date = "2024-06-01";
    cfg.end_date = "2025-11-30";
    cfg.initial_capital = 5e6;  // whole lots of 100 at any price
    cfg.sdl_strategy = r.Make();
    if (seed % 3 == 1) {
      // A cross of two random averages: trades on every symbol now and then.
      cfg.sdl_strategy.indicators = {{"fast", {.type = "SMA", .period = r.Int(2, 8)}},
                                     {"slow", {.type = "EMA", .period = r.Int(10, 30)}}};
      cfg.sdl_strategy.conditions = {
          {.id = "up", .type = "crossover", .fast_id = "fast", .slow_id = "slow", .cross_type = "crossover"},
          {.id = "down", .type = "crossover", .fast_id = "fast", .slow_id = "slow", .cross_type = "crossunder"}};
      cfg.sdl_strategy.logic.clear();
      cfg.sdl_strategy.signals.entry.trigger_id = "up";
      cfg.sdl_strategy.signals.exit.trigger_id = "down";
    }
    cfg.sdl_strategy.position.type = seed % 3 == 0 ? "position_pyramid" : "position_fixed";
    cfg.sdl_strategy.position.params = {{"stop_loss_pct", seed % 4 == 0 ? 0 : 6}, {"take_profit_pct", 15}};
    cfg.position_size = 0.05 + 0.01 * static_cast<double>(seed % 5);
    if (seed % 4 == 1) cfg.max_holding_stocks = 7;
    if (seed % 5 == 2) cfg.amount_rank_top_n = 10;
    if (seed % 6 == 5) cfg.precision = "1h";
    if (seed % 7 == 3) cfg.granularity = "1h", cfg.precision = "1h";
    if (seed % 8 == 6) cfg.granularity = "1d", cfg.precision = "1h";
    LinearRunConfig serial_cfg = cfg;
    LinearRunConfig one_thread_cfg = cfg;
    auto ahead = LinearEngine(store).Run(Context::Background(), cfg);
    Result<LinearResult> one_thread = [&] {
      LinearSignalsOnThisThread scope;
      return LinearEngine(store).Run(Context::Background(), one_thread_cfg);
    }();
    UseSerialLinearSignalsForTesting(true);
    auto serial = LinearEngine(store).Run(Context::Background(), serial_cfg);
    UseSerialLinearSignalsForTesting(false);
    ASSERT_EQ(ahead.has_value(), serial.has_value()) << "seed " << seed;
    if (!ahead) {
      EXPECT_EQ(ahead.error().message(), serial.error().message());
      continue;
    }
    if (ahead->trades.size() > 2) ++runs_with_trades;
    ASSERT_EQ(ahead->equity_curve.size(), serial->equity_curve.size()) << "seed " << seed;
    for (size_t i = 0; i < ahead->equity_curve.size(); ++i) {
      ASSERT_TRUE(SameBits(ahead->equity_curve[i].equity, serial->equity_curve[i].equity)) << "seed " << seed << " at " << i;
    }
    EXPECT_TRUE(*ahead == *serial) << "seed " << seed;
    ASSERT_TRUE(one_thread.has_value()) << "seed " << seed;
    EXPECT_TRUE(*one_thread == *serial) << "seed " << seed;
  }
  EXPECT_GT(runs_with_trades, 4);
}

}  // namespace
}  // namespace tamor::backtest
