/*
 * Turns a saved backtest's result JSON into per-strategy statistics and a best-trade card, and
 * carries out the Engine's backtest-history calls. SummarizeBacktest picks the batch or the linear
 * reader by mode. Both readers treat non-numbers and non-finite values as missing, and they shape
 * the card with ExtractClosedTrade, KeepBest, AnnualizeReturnPct, SparkFromCurve and
 * ApplyBestTrade. Saving history writes the row and then, as a best effort, writes the summary
 * back to the strategy found by id or by name. BackfillStrategyStatsFromHistory runs once per
 * Engine and fills strategies that have a backtest time but no annual return, using their newest
 * history row.
 */
#include "engine/localengine/history.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/common/timeutil.h"
#include "engine/data/sqlite/strategies.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {
namespace {

// A member that is a JSON number, or none (texts holding digits included).
std::optional<double> Number(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A NaN or infinite number is treated as missing, so it cannot leak into means or maxima.
std::optional<double> Finite(const Json& obj, const char* key) {
  auto v = Number(obj, key);
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string Text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The integer part of a number member; 0 when it is not one.
int64_t IntegerPart(const Json& obj, const char* key) {
  // The value is truncated toward zero: 4.9 gives 4 and -2.7 gives -2; a missing or non-finite
  // member gives 0.
  auto v = Finite(obj, key);
  return v ? static_cast<int64_t>(std::trunc(*v)) : 0;
}

const Json* List(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? &*it : nullptr;
}

// A date-time text keeps its date part; anything not shaped like one stays whole.
std::string TradeDate(const Json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return {};
  const auto& s = it->get_ref<const std::string&>();
  // Text shaped like YYYY-MM-DD followed by a time keeps its first ten characters; a bare
  // ten-character date passes unchanged.
  if (s.size() > 9 && s[4] == '-' && s[7] == '-') return s.substr(0, 10);
  return s;
}

double Mean(const std::vector<double>& v) {
  // An empty list gives 0, so a batch with no Sharpe values reports a Sharpe of 0.
  if (v.empty()) return 0;
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Keeps the higher-return trade; the first one on a tie.
void KeepBest(std::optional<data::BestTrade>& best, std::optional<data::BestTrade> t) {
  // An empty candidate is ignored, and the strict comparison keeps the earlier trade on a tie.
  if (t && (!best || t->ret_pct > best->ret_pct)) best = std::move(t);
}

void SummarizeBatch(const Json& result, std::string_view start, std::string_view end,
                    data::StrategyBacktestStats& out) {
  // Each item of "results" is one symbol's run; only items that ran and traded count toward the
  // statistics.
  std::vector<double> returns, annuals, drawdowns, sharpes;
  int64_t trade_count = 0;
  const Json* best_item = nullptr;
  double best_return = 0;
  std::optional<data::BestTrade> best_trade;

  if (const Json* results = List(result, "results")) {
    for (const Json& item : *results) {
      if (!item.is_object()) continue;
      if (!Text(item, "error").empty()) continue;
      const Json* trades = List(item, "trades");
      auto tc = Number(item, "trade_count");
      // An item is skipped when it has neither a positive trade_count nor a non-empty trades list.
      // For example, trade_count 0 with trades [] is skipped, while a missing count with trades
      // present is kept.
      if (!(tc && *tc > 0) && (!trades || trades->empty())) continue;

      trade_count += IntegerPart(item, "trade_count");
      if (auto ret = Finite(item, "total_return_pct")) {
        returns.push_back(*ret);
        // The best item has the highest finite total return, and the first such item wins a tie.
        if (!best_item || *ret > best_return) {
          best_item = &item;
          best_return = *ret;
        }
        auto annual = Finite(item, "annual_return_pct");
        // A missing annual figure is derived from the total return over the backtest dates.
        annuals.push_back(annual ? *annual : AnnualizeReturnPct(start, end, *ret));
      }
      if (auto dd = Finite(item, "max_drawdown_pct")) drawdowns.push_back(std::fabs(*dd));
      if (auto sh = Finite(item, "sharpe_ratio")) sharpes.push_back(*sh);
      if (trades) {
        const std::string symbol = Text(item, "symbol");
        for (const Json& t : *trades)
          if (t.is_object()) KeepBest(best_trade, ExtractClosedTrade(t, symbol));
      }
    }
  }
  // With no finite total return anywhere, every stat except last_backtest_at keeps its default and
  // no card is written.
  if (returns.empty()) return;

  int wins = 0;
  for (double r : returns) wins += r > 0;
  // The win rate is the percentage of items with a positive return: 3 of 4 gives 75.
  out.win_rate = static_cast<double>(wins) / static_cast<double>(returns.size()) * 100;
  out.avg_return = Mean(returns);
  out.max_return = best_return;
  out.annual_return = Mean(annuals);
  // Drawdowns were stored as absolute values, so -12 and 12 both count as 12.
  for (double d : drawdowns) out.max_drawdown = std::max(out.max_drawdown, d);
  out.sharpe = Mean(sharpes);

  data::BestTrade card;
  // A closed trade is preferred. Otherwise the card comes from the best item, which is set because
  // returns is not empty.
  if (best_trade) {
    card = *best_trade;
  } else {
    card.symbol = Text(*best_item, "symbol");
    card.ret_pct = best_return;
    if (auto it = best_item->find("equity_curve"); it != best_item->end()) card.spark = SparkFromCurve(*it);
  }
  card.trades = trade_count;
  out.best_trade_json = ApplyBestTrade(std::move(card), start, end);
}

void SummarizeLinear(const Json& result, std::string_view start, std::string_view end,
                     data::StrategyBacktestStats& out) {
  // A linear result is one run, so its own figures are copied directly and missing ones become 0.
  out.win_rate = Finite(result, "win_rate_pct").value_or(0);
  const auto total = Finite(result, "total_return_pct");
  const auto annual = Finite(result, "annual_return_pct");
  if (total) {
    out.avg_return = *total;
    out.max_return = *total;
  } else if (annual) {
    out.avg_return = *annual;
  }
  out.annual_return = annual ? *annual : AnnualizeReturnPct(start, end, out.avg_return);
  out.max_drawdown = std::fabs(Finite(result, "max_drawdown_pct").value_or(0));
  out.sharpe = Finite(result, "sharpe_ratio").value_or(0);

  std::optional<data::BestTrade> best_trade;
  if (const Json* trades = List(result, "trades")) {
    for (const Json& t : *trades) {
      // Only SELL entries are treated as closed trades; each one is given its own symbol as the
      // fallback.
      if (!t.is_object() || Text(t, "action") != "SELL") continue;
      KeepBest(best_trade, ExtractClosedTrade(t, Text(t, "symbol")));
    }
  }
  const int64_t trade_count = IntegerPart(result, "total_trades");
  data::BestTrade card;
  if (best_trade) {
    card = *best_trade;
  } else if (out.max_return != 0 || out.avg_return != 0) {
    card.ret_pct = out.max_return;
    if (auto it = result.find("equity_curve"); it != result.end()) card.spark = SparkFromCurve(*it);
  } else {
    return;
  }
  card.trades = trade_count;
  out.best_trade_json = ApplyBestTrade(std::move(card), start, end);
}

}  // namespace

OJson ToJson(const BacktestHistoryEntry& e) {
  // This is the base record's JSON plus strategy_id, written through PutOmitEmpty.
  OJson j = data::ToJson(static_cast<const data::BacktestHistory&>(e));
  PutOmitEmpty(j, "strategy_id", e.strategy_id);
  return j;
}

Status FromJson(const Json& j, BacktestHistoryEntry& e) {
  // The base fields are decoded first, then strategy_id is read from the same object.
  TAMOR_TRY(data::FromJson(j, static_cast<data::BacktestHistory&>(e)));
  ObjectReader r(j, "BacktestHistory");
  r("strategy_id", e.strategy_id);
  return r.status();
}

Status FromJson(const Json& j, StrategyStatsInput& in) {
  ObjectReader r(j, "StrategyStatsInput");
  r("last_backtest_at", in.last_backtest_at)("win_rate", in.win_rate)("avg_return", in.avg_return)(
      "max_return", in.max_return)("annual_return", in.annual_return)("max_drawdown", in.max_drawdown)(
      "sharpe", in.sharpe);
  return r.status();
}

data::StrategyBacktestStats SummarizeBacktest(std::string_view mode, std::string_view result_json,
                                              int64_t backtest_time, std::string_view start_date,
                                              std::string_view end_date) {
  // An empty, unparsable or non-object result gives only last_backtest_at. Any mode other than
  // "batch" uses the linear reader.
  data::StrategyBacktestStats out{.last_backtest_at = backtest_time};
  if (result_json.empty()) return out;
  auto result = ParseJson(result_json);
  if (!result || !result->is_object()) return out;
  if (mode == "batch") {
    SummarizeBatch(*result, start_date, end_date, out);
  } else {
    SummarizeLinear(*result, start_date, end_date, out);
  }
  return out;
}

std::optional<data::BestTrade> ExtractClosedTrade(const Json& item, std::string_view fallback_symbol) {
  if (!item.is_object()) return std::nullopt;
  const double entry = Number(item, "entry_price").value_or(0);
  double exit = Number(item, "exit_price").value_or(0);
  // A missing or zero exit_price falls back to "price".
  if (exit == 0) exit = Number(item, "price").value_or(0);

  double ret = 0;
  // With both prices positive the return comes from them: entry 10 and exit 12 give 20.
  if (entry > 0 && exit > 0) {
    ret = (exit - entry) / entry * 100;
  } else {
    auto pnl = Number(item, "pnl_pct");
    if (!pnl) return std::nullopt;
    // pnl_pct with a magnitude of at most 2 is read as a fraction: 0.15 gives 15, while 5 stays 5.
    // Without prices or pnl the result is none.
    ret = std::fabs(*pnl) <= 2 ? *pnl * 100 : *pnl;
  }
  data::BestTrade card;
  card.symbol = Text(item, "symbol");
  if (card.symbol.empty()) card.symbol = std::string(fallback_symbol);
  card.buy_date = TradeDate(item, "entry_time");
  card.sell_date = TradeDate(item, "exit_time");
  card.buy = entry;
  card.sell = exit;
  card.ret_pct = ret;
  return card;
}

std::string ApplyBestTrade(data::BestTrade card, std::string_view start_date, std::string_view end_date) {
  if (card.start_date.empty()) card.start_date = std::string(start_date);
  if (card.end_date.empty()) card.end_date = std::string(end_date);
  // The code is the symbol up to its first '.' or '/': "600000.SH" gives "600000". A symbol with
  // neither keeps the whole symbol.
  if (card.code.empty()) card.code = card.symbol.substr(0, card.symbol.find_first_of("./"));
  if (card.name.empty()) card.name = card.code;
  // Without a spark, positive buy and sell prices give a two-point spark.
  if (card.spark.empty() && card.buy > 0 && card.sell > 0) card.spark = {card.buy, card.sell};
  // A card with no symbol, return, buy price or trades gives an empty text; a failed serialization
  // does too.
  if (card.symbol.empty() && card.ret_pct == 0 && card.buy == 0 && card.trades == 0) return {};
  auto text = DumpJsonStrict(ToJson(card));
  return text ? *text : std::string();
}

double AnnualizeReturnPct(std::string_view start_date, std::string_view end_date, double pct) {
  auto start = ParseDateUTC(start_date);
  auto end = ParseDateUTC(end_date);
  // Unparsable dates, or an end that is not after the start, leave the percentage unchanged.
  if (!start || !end || *end <= *start) return pct;
  const double hours = std::chrono::duration<double, std::ratio<3600>>(*end - *start).count();
  const double years = hours / 24 / 365.25;
  // Spans under a month, and losses of 100% or more, are also returned unchanged. For example, 21%
  // over 730.5 days is 2 years, and (1.21^0.5 - 1) * 100 gives 10.
  if (years < 1.0 / 12 || 1 + pct / 100 <= 0) return pct;
  return (std::pow(1 + pct / 100, 1 / years) - 1) * 100;
}

std::vector<double> SparkFromCurve(const Json& curve) {
  std::vector<double> values;
  if (!curve.is_array()) return values;
  for (const Json& p : curve) {
    if (!p.is_object()) continue;
    // Points without a numeric equity member are skipped.
    if (auto v = Number(p, "equity")) values.push_back(*v);
  }
  constexpr size_t kPoints = 16;
  if (values.size() <= kPoints) return values;
  std::vector<double> spark;
  spark.reserve(kPoints);
  const size_t n = values.size();
  // The 16 indices run evenly from first to last with integer division. For n = 31 they are 0, 2,
  // …, 30.
  for (size_t k = 0; k < kPoints; ++k) spark.push_back(values[k * (n - 1) / (kPoints - 1)]);
  return spark;
}

// ---- Engine operations ----

Result<std::vector<BacktestHistoryEntry>> Engine::ListBacktestHistory(const Context& ctx) {
  // The caller's context is passed through to each database call.
  TAMOR_ASSIGN(auto rows, sqlite::ListBacktestHistory(*user_db_, ctx));
  std::vector<BacktestHistoryEntry> out;
  out.reserve(rows.size());
  for (auto& h : rows) out.push_back(BacktestHistoryEntry{std::move(h)});
  return out;
}

Result<std::optional<BacktestHistoryEntry>> Engine::GetBacktestHistory(const Context& ctx, int64_t id) {
  TAMOR_ASSIGN(auto row, sqlite::GetBacktestHistory(*user_db_, ctx, id));
  if (!row) return std::optional<BacktestHistoryEntry>{};
  return std::optional<BacktestHistoryEntry>(BacktestHistoryEntry{std::move(*row)});
}

Result<int64_t> Engine::SaveBacktestHistory(const Context& ctx, const BacktestHistoryEntry& e) {
  TAMOR_ASSIGN(int64_t id, sqlite::SaveBacktestHistory(*user_db_, ctx, e));
  // The stats write-back runs only after a successful save, and its outcome does not affect the
  // returned id.
  WriteBackStrategyStats(ctx, e);
  return id;
}

Status Engine::DeleteBacktestHistory(const Context& ctx, int64_t id) {
  return sqlite::DeleteBacktestHistory(*user_db_, ctx, id);
}

Status Engine::UpdateStrategyBacktestStats(const Context& ctx, int64_t id, const StrategyStatsInput& in) {
  // A non-positive id is refused before the database is touched.
  if (id <= 0) return Fail("id is required");
  return sqlite::UpdateStrategyBacktestStats(*user_db_, ctx, id,
                                             data::StrategyBacktestStats{.last_backtest_at = in.last_backtest_at,
                                                                         .win_rate = in.win_rate,
                                                                         .avg_return = in.avg_return,
                                                                         .max_return = in.max_return,
                                                                         .annual_return = in.annual_return,
                                                                         .max_drawdown = in.max_drawdown,
                                                                         .sharpe = in.sharpe});
}

void Engine::WriteBackStrategyStats(const Context& ctx, const BacktestHistoryEntry& e) {
  int64_t strategy_id = e.strategy_id;
  // Without a valid id the strategy is looked up by name. A blank name, a failed lookup or an
  // unknown name skips the write-back silently.
  if (strategy_id < 1) {
    if (e.strategy_name.empty()) return;
    auto found = sqlite::FindStrategyIDByName(*user_db_, ctx, e.strategy_name);
    if (!found || *found < 1) return;
    strategy_id = *found;
  }
  // A missing created_at falls back to the database clock.
  const int64_t when = e.created_at >= 1 ? e.created_at : ToUnix(user_db_->Now());
  (void)sqlite::UpdateStrategyBacktestStats(
      *user_db_, ctx, strategy_id, SummarizeBacktest(e.mode, e.result_json, when, e.start_date, e.end_date));
}

void Engine::BackfillStrategyStatsFromHistory() {
  // call_once makes later calls no-ops, even when the first run stopped early on a read error.
  std::call_once(backfill_once_, [this] {
    // Its own context: one caller's deadline must not cut short the only run there is.
    const Context ctx = Context::Background();
    auto strategies = sqlite::ListStrategies(*user_db_, ctx);
    if (!strategies) return;
    // A strategy needs backfill when it has a backtest time but no annual return. If none do,
    // history is never read.
    auto needs = [](const data::Strategy& s) { return s.last_backtest_at != 0 && !s.annual_return; };
    if (std::none_of(strategies->begin(), strategies->end(), needs)) return;

    auto history = sqlite::ListBacktestHistory(*user_db_, ctx);
    if (!history) return;
    // emplace keeps the first id per name, which is the newest because the list is newest first.
    std::map<std::string, int64_t, std::less<>> newest;  // the list is newest first
    for (const auto& h : *history)
      if (!h.strategy_name.empty()) newest.emplace(h.strategy_name, h.id);

    for (const auto& s : *strategies) {
      if (!needs(s)) continue;
      auto it = newest.find(s.name);
      if (it == newest.end()) continue;
      auto row = sqlite::GetBacktestHistory(*user_db_, ctx, it->second);
      // A missing row or an empty result leaves that strategy untouched.
      if (!row || !*row || (*row)->result_json.empty()) continue;
      const auto& h = **row;
      // Without a created_at, the strategy's own backtest time is used.
      const int64_t when = h.created_at != 0 ? h.created_at : s.last_backtest_at;
      (void)sqlite::UpdateStrategyBacktestStats(
          *user_db_, ctx, s.id, SummarizeBacktest(h.mode, h.result_json, when, h.start_date, h.end_date));
    }
  });
}

}  // namespace tamor::localengine
