/*
 * Decodes and encodes the engine's job requests as JSON. Each FromJson hands DecodeInto a reader
 * for its own record type. DecodeInto fills a fresh temporary through an ObjectReader, checks the
 * reader's status, reads the fill rules from the same top-level object for records that have them,
 * and only then moves the result into the caller's record. The ToJson functions build ordered
 * objects key by key. They share helpers for the run keys, the market filter, optional members and
 * the flattened fill rules, so encoded keys sit at the top level where decoding looks for them.
 */
#include "engine/localengine/requests.h"

#include <utility>

namespace tamor::localengine {
namespace {

// Reads into a fresh record and replaces the target only on success.
template <class T, class F>
Status DecodeInto(const Json& j, std::string_view record, T& out, F read) {
  // A value-initialised temporary means a key missing from the JSON leaves the member's default,
  // not the caller's previous value.
  T tmp{};
  ObjectReader r(j, record);
  read(r, tmp);
  // Any key error returns here, before the fill rules are read and before out is touched, so a
  // failed decode leaves the caller's record as it was.
  TAMOR_TRY(r.status());
  // This is compiled only for records with a fill_rules member (batch, linear, visual). The rules
  // are read from the whole object j because their keys sit at the request's top level.
  if constexpr (requires { tmp.fill_rules; }) TAMOR_TRY(FromJson(j, tmp.fill_rules));
  out = std::move(tmp);
  return Ok();
}

// Copies each key of the fill rules' own encoding into the request object, so the three rule keys
// land at the top level beside the request's other keys.
void PutFillRules(OJson& j, const backtest::FillRules& rules) {
  const OJson fields = ToJson(rules);
  for (const auto& [k, v] : fields.items()) j[k] = v;
}

// An unset filter writes no key at all rather than a null.
void PutMarketFilter(OJson& j, const std::optional<backtest::MarketTrendDef>& f) {
  if (f) j["market_filter"] = backtest::ToJson(*f);
}

// The keys batch and linear requests share, from "start_date" to "sdl_strategy".
template <class Req>
void ReadRunKeys(ObjectReader& r, Req& q) {
  // The reader's call operator returns the reader, so the keys chain. A key that fails to decode
  // shows up afterwards in r.status(), which DecodeInto checks.
  r("start_date", q.start_date)("end_date", q.end_date)("granularity", q.granularity)("precision", q.precision)(
      "initial_capital", q.initial_capital)("commission", q.commission)("slippage", q.slippage)(
      "position_size", q.position_size)("sdl_strategy", q.sdl_strategy);
}

template <class Req>
void PutRunKeys(OJson& j, const Req& q) {
  // Mirrors ReadRunKeys key for key; the strategy is written through backtest::ToJson in its
  // engine form.
  j["start_date"] = q.start_date;
  j["end_date"] = q.end_date;
  j["granularity"] = q.granularity;
  j["precision"] = q.precision;
  j["initial_capital"] = q.initial_capital;
  j["commission"] = q.commission;
  j["slippage"] = q.slippage;
  j["position_size"] = q.position_size;
  j["sdl_strategy"] = backtest::ToJson(q.sdl_strategy);
}

template <class T>
void PutOptional(OJson& j, const char* key, const std::optional<T>& v) {
  // An empty optional adds no key, so absent optional members are left out of the encoding.
  if (v) j[key] = *v;
}

}  // namespace

Status FromJson(const Json& j, BatchRequest& out) {
  // Batch reads market_id and summary on top of the keys the linear request shares; the fill rules
  // come from DecodeInto, not this reader.
  return DecodeInto(j, "BatchRequest", out, [](ObjectReader& r, BatchRequest& q) {
    r("symbols", q.symbols)("symbol_mode", q.symbol_mode)("random_count", q.random_count)("market_id", q.market_id)(
        "filter_query", q.filter_query);
    ReadRunKeys(r, q);
    r("market_filter", q.market_filter)("summary", q.summary);
  });
}

Status FromJson(const Json& j, LinearRequest& out) {
  // There is no market_id key here. The two position limits decode into optionals that keep their
  // empty default when the key is absent or null.
  return DecodeInto(j, "LinearRequest", out, [](ObjectReader& r, LinearRequest& q) {
    r("symbols", q.symbols)("symbol_mode", q.symbol_mode)("random_count", q.random_count)(
        "filter_query", q.filter_query);
    ReadRunKeys(r, q);
    r("amount_rank_top_n", q.amount_rank_top_n)("max_holding_stocks", q.max_holding_stocks)(
        "market_filter", q.market_filter);
  });
}

Status FromJson(const Json& j, VisualRequest& out) {
  return DecodeInto(j, "VisualRequest", out, [](ObjectReader& r, VisualRequest& q) {
    // A single symbol and no position_size, so the run keys are listed inline instead of going
    // through ReadRunKeys.
    r("symbol", q.symbol)("market_id", q.market_id)("start_date", q.start_date)("end_date", q.end_date)(
        "initial_capital", q.initial_capital)("precision", q.precision)("granularity", q.granularity)(
        "commission", q.commission)("slippage", q.slippage)("sdl_strategy", q.sdl_strategy);
  });
}

Status FromJson(const Json& j, ScreeningRequest& out) {
  return DecodeInto(j, "ScreeningRequest", out, [](ObjectReader& r, ScreeningRequest& q) {
    // ScreeningRequest has no fill_rules member, so DecodeInto skips the fill-rule step for it.
    r("symbols", q.symbols)("market_id", q.market_id)("filter_query", q.filter_query)("ref_date", q.ref_date)(
        "start_date", q.start_date)("end_date", q.end_date)("warmup_days", q.warmup_days)(
        "signal_mode", q.signal_mode)("timeframe", q.timeframe)("sdl_strategy", q.sdl_strategy)(
        "market_filter", q.market_filter);
  });
}

namespace {
// Shared by the scan and walk-forward decoders. sdl_strategy lands in a Json member, so it is kept
// as received rather than parsed into a strategy definition.
void ReadScanKeys(ObjectReader& r, ParamLabScanRequest& q) {
  r("symbols", q.symbols)("market_id", q.market_id)("start_date", q.start_date)("end_date", q.end_date)(
      "initial_capital", q.initial_capital)("commission", q.commission)("slippage", q.slippage)(
      "position_size", q.position_size)("sdl_strategy", q.sdl_strategy)("param_ranges", q.param_ranges)(
      "search_mode", q.search_mode)("n_trials", q.n_trials)("metric", q.metric)("strategy_id", q.strategy_id)(
      "strategy_name", q.strategy_name);
}
}  // namespace

Status FromJson(const Json& j, ParamLabScanRequest& out) {
  // A plain function serves as the reader because the scan record needs nothing beyond
  // ReadScanKeys.
  return DecodeInto(j, "ParamLabScanRequest", out, ReadScanKeys);
}

Status FromJson(const Json& j, ParamLabWFORequest& out) {
  return DecodeInto(j, "ParamLabWFORequest", out, [](ObjectReader& r, ParamLabWFORequest& q) {
    // The scan keys are read from the same top-level object into the nested scan member. So flat
    // JSON such as {"symbols":[...],"wfo_trials":30} fills both scan.symbols and wfo_trials.
    ReadScanKeys(r, q.scan);
    r("best_params", q.best_params)("in_sample_months", q.in_sample_months)(
        "out_sample_months", q.out_sample_months)("wfo_trials", q.wfo_trials);
  });
}

// Key order follows the struct: selection keys, run keys, market_filter, the flattened fill rules,
// and summary last.
OJson ToJson(const BatchRequest& q) {
  OJson j = OJson::object();
  j["symbols"] = q.symbols;
  j["symbol_mode"] = q.symbol_mode;
  j["random_count"] = q.random_count;
  j["market_id"] = q.market_id;
  j["filter_query"] = q.filter_query;
  PutRunKeys(j, q);
  PutMarketFilter(j, q.market_filter);
  PutFillRules(j, q.fill_rules);
  j["summary"] = q.summary;
  return j;
}

OJson ToJson(const LinearRequest& q) {
  OJson j = OJson::object();
  j["symbols"] = q.symbols;
  j["symbol_mode"] = q.symbol_mode;
  j["random_count"] = q.random_count;
  j["filter_query"] = q.filter_query;
  PutRunKeys(j, q);
  // Both limits appear only when set, so a default LinearRequest encodes without them.
  PutOptional(j, "amount_rank_top_n", q.amount_rank_top_n);
  PutOptional(j, "max_holding_stocks", q.max_holding_stocks);
  PutMarketFilter(j, q.market_filter);
  PutFillRules(j, q.fill_rules);
  return j;
}

OJson ToJson(const VisualRequest& q) {
  OJson j = OJson::object();
  j["symbol"] = q.symbol;
  j["market_id"] = q.market_id;
  j["start_date"] = q.start_date;
  j["end_date"] = q.end_date;
  j["initial_capital"] = q.initial_capital;
  j["precision"] = q.precision;
  j["granularity"] = q.granularity;
  j["commission"] = q.commission;
  j["slippage"] = q.slippage;
  j["sdl_strategy"] = backtest::ToJson(q.sdl_strategy);
  PutFillRules(j, q.fill_rules);
  return j;
}

OJson ToJson(const ScreeningRequest& q) {
  OJson j = OJson::object();
  j["symbols"] = q.symbols;
  j["market_id"] = q.market_id;
  j["filter_query"] = q.filter_query;
  j["ref_date"] = q.ref_date;
  j["start_date"] = q.start_date;
  j["end_date"] = q.end_date;
  j["warmup_days"] = q.warmup_days;
  j["signal_mode"] = q.signal_mode;
  j["timeframe"] = q.timeframe;
  j["sdl_strategy"] = backtest::ToJson(q.sdl_strategy);
  PutMarketFilter(j, q.market_filter);
  return j;
}

OJson ToJson(const ParamLabScanRequest& q) {
  OJson j = OJson::object();
  j["symbols"] = q.symbols;
  j["market_id"] = q.market_id;
  j["start_date"] = q.start_date;
  j["end_date"] = q.end_date;
  j["initial_capital"] = q.initial_capital;
  j["commission"] = q.commission;
  j["slippage"] = q.slippage;
  j["position_size"] = q.position_size;
  // The received JSON is converted as it stands, not re-encoded through a strategy type. Fields
  // outside the engine form, such as the test's "x", therefore pass through.
  j["sdl_strategy"] = OJson(q.sdl_strategy);
  OJson ranges = OJson::object();
  // Each parameter's range is encoded under its name, e.g. "i1.period" becomes
  // {"min":5,"max":20,"step":5}.
  for (const auto& [name, range] : q.param_ranges) ranges[name] = backtest::ToJson(range);
  j["param_ranges"] = std::move(ranges);
  j["search_mode"] = q.search_mode;
  j["n_trials"] = q.n_trials;
  j["metric"] = q.metric;
  j["strategy_id"] = q.strategy_id;
  j["strategy_name"] = q.strategy_name;
  return j;
}

OJson ToJson(const ParamLabWFORequest& q) {
  // Starting from the full scan encoding puts the walk-forward keys after the scan keys at the top
  // level, the inverse of the flat decode.
  OJson j = ToJson(q.scan);
  OJson best = OJson::object();
  // std::map iterates in key order, so best_params are written sorted by parameter name.
  for (const auto& [name, v] : q.best_params) best[name] = v;
  j["best_params"] = std::move(best);
  j["in_sample_months"] = q.in_sample_months;
  j["out_sample_months"] = q.out_sample_months;
  j["wfo_trials"] = q.wfo_trials;
  return j;
}

}  // namespace tamor::localengine
