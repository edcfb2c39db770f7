/*
 * Converts each user-database record to JSON and back. Each ToJson fills an OJson object key by
 * key in the struct's field order. Each matching FromJson hands the same keys to an ObjectReader,
 * one chained call per field, and returns the status the reader collected. A field renamed or
 * added must change in both functions of its record, or a round trip loses it. Only BestTrade and
 * the two BacktestHistory texts go through PutOmitEmpty; every other key is written whatever its
 * value.
 */
#include "engine/data/user_records.h"

namespace tamor::data {

OJson ToJson(const BestTrade& t) {
  OJson j = OJson::object();
  PutOmitEmpty(j, "symbol", t.symbol);
  PutOmitEmpty(j, "code", t.code);
  PutOmitEmpty(j, "name", t.name);
  PutOmitEmpty(j, "buy_date", t.buy_date);
  PutOmitEmpty(j, "sell_date", t.sell_date);
  PutOmitEmpty(j, "buy", t.buy);
  PutOmitEmpty(j, "sell", t.sell);
  // ret_pct skips PutOmitEmpty, so a trade with ret_pct 0 still carries the key, while a buy of 0
  // or an empty spark is dropped.
  j["ret_pct"] = t.ret_pct;
  PutOmitEmpty(j, "spark", t.spark);
  PutOmitEmpty(j, "trades", t.trades);
  PutOmitEmpty(j, "start_date", t.start_date);
  PutOmitEmpty(j, "end_date", t.end_date);
  return j;
}

// Reads the same twelve keys ToJson writes; each call returns the reader, which is what lets the
// lookups chain into one expression.
Status FromJson(const Json& j, BestTrade& t) {
  ObjectReader r(j, "BestTrade");
  r("symbol", t.symbol)("code", t.code)("name", t.name)("buy_date", t.buy_date)("sell_date", t.sell_date)(
      "buy", t.buy)("sell", t.sell)("ret_pct", t.ret_pct)("spark", t.spark)("trades", t.trades)(
      "start_date", t.start_date)("end_date", t.end_date);
  return r.status();
}

// The seven metadata keys are always written, so a history list entry, whose texts are empty,
// comes out with just those seven.
OJson ToJson(const BacktestHistory& h) {
  OJson j = OJson::object();
  j["id"] = h.id;
  j["mode"] = h.mode;
  j["market_id"] = h.market_id;
  j["strategy_name"] = h.strategy_name;
  j["start_date"] = h.start_date;
  j["end_date"] = h.end_date;
  j["created_at"] = h.created_at;
  PutOmitEmpty(j, "config_json", h.config_json);
  PutOmitEmpty(j, "result_json", h.result_json);
  return j;
}

// Reads all nine keys, including the two texts ToJson may leave out.
Status FromJson(const Json& j, BacktestHistory& h) {
  ObjectReader r(j, "BacktestHistory");
  r("id", h.id)("mode", h.mode)("market_id", h.market_id)("strategy_name", h.strategy_name)(
      "start_date", h.start_date)("end_date", h.end_date)("created_at", h.created_at)("config_json", h.config_json)(
      "result_json", h.result_json);
  return r.status();
}

// The *_json members are strings, so each goes out as a JSON string holding the text, not as a
// nested object; all thirteen keys are written even when empty or 0.
OJson ToJson(const ParamExperiment& e) {
  OJson j = OJson::object();
  j["id"] = e.id;
  j["strategy_id"] = e.strategy_id;
  j["strategy_name"] = e.strategy_name;
  j["market_id"] = e.market_id;
  j["experiment_type"] = e.experiment_type;
  j["param_grid_json"] = e.param_grid_json;
  j["results_json"] = e.results_json;
  j["best_params_json"] = e.best_params_json;
  j["best_metric_value"] = e.best_metric_value;
  j["best_metric_name"] = e.best_metric_name;
  j["wfo_summary_json"] = e.wfo_summary_json;
  j["config_json"] = e.config_json;
  j["created_at"] = e.created_at;
  return j;
}

// Takes the thirteen keys back in the same order, the JSON texts again as plain strings.
Status FromJson(const Json& j, ParamExperiment& e) {
  ObjectReader r(j, "ParamExperiment");
  r("id", e.id)("strategy_id", e.strategy_id)("strategy_name", e.strategy_name)("market_id", e.market_id)(
      "experiment_type", e.experiment_type)("param_grid_json", e.param_grid_json)("results_json", e.results_json)(
      "best_params_json", e.best_params_json)("best_metric_value", e.best_metric_value)(
      "best_metric_name", e.best_metric_name)("wfo_summary_json", e.wfo_summary_json)("config_json", e.config_json)(
      "created_at", e.created_at);
  return r.status();
}

// The id is a string, unlike the numeric ids of the other records; the *_json fields are stored as
// string values, as in ParamExperiment.
OJson ToJson(const MonitorTask& t) {
  OJson j = OJson::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["market_id"] = t.market_id;
  j["symbols_json"] = t.symbols_json;
  j["target_mode"] = t.target_mode;
  j["target_random_n"] = t.target_random_n;
  j["filter_conditions_json"] = t.filter_conditions_json;
  j["strategy_id"] = t.strategy_id;
  j["parent_task_id"] = t.parent_task_id;
  j["sdl_json"] = t.sdl_json;
  j["interval_sec"] = t.interval_sec;
  j["warmup_days"] = t.warmup_days;
  j["timeframe"] = t.timeframe;
  j["data_source"] = t.data_source;
  j["server_url"] = t.server_url;
  j["action_type"] = t.action_type;
  j["notification_channels_json"] = t.notification_channels_json;
  j["status"] = t.status;
  j["run_count"] = t.run_count;
  j["trigger_count"] = t.trigger_count;
  j["last_error"] = t.last_error;
  j["created_at"] = t.created_at;
  // A task that has never run gets no "last_run_at" key at all rather than a null or 0.
  if (t.last_run_at) j["last_run_at"] = *t.last_run_at;
  return j;
}

// last_run_at is handed to the reader as the optional itself, beside the twenty-two plain fields.
Status FromJson(const Json& j, MonitorTask& t) {
  ObjectReader r(j, "MonitorTask");
  r("id", t.id)("name", t.name)("market_id", t.market_id)("symbols_json", t.symbols_json)(
      "target_mode", t.target_mode)("target_random_n", t.target_random_n)(
      "filter_conditions_json", t.filter_conditions_json)("strategy_id", t.strategy_id)(
      "parent_task_id", t.parent_task_id)("sdl_json", t.sdl_json)("interval_sec", t.interval_sec)(
      "warmup_days", t.warmup_days)("timeframe", t.timeframe)("data_source", t.data_source)(
      "server_url", t.server_url)("action_type", t.action_type)(
      "notification_channels_json", t.notification_channels_json)("status", t.status)("run_count", t.run_count)(
      "trigger_count", t.trigger_count)("last_error", t.last_error)("created_at", t.created_at)(
      "last_run_at", t.last_run_at);
  return r.status();
}

OJson ToJson(const MonitorHitRecord& h) {
  OJson j = OJson::object();
  j["id"] = h.id;
  j["task_id"] = h.task_id;
  j["symbol"] = h.symbol;
  j["signal"] = h.signal;
  j["price"] = h.price;
  // The JSON key is "time" while the member is hit_time; FromJson uses the same key, so both must
  // change together.
  j["time"] = h.hit_time;
  j["status"] = h.status;
  j["indicator_values_json"] = h.indicator_values_json;
  j["created_at"] = h.created_at;
  return j;
}

Status FromJson(const Json& j, MonitorHitRecord& h) {
  ObjectReader r(j, "MonitorHitRecord");
  // Maps "time" back to hit_time, mirroring ToJson.
  r("id", h.id)("task_id", h.task_id)("symbol", h.symbol)("signal", h.signal)("price", h.price)("time", h.hit_time)(
      "status", h.status)("indicator_values_json", h.indicator_values_json)("created_at", h.created_at);
  return r.status();
}

// The five fields of the scan state, with the two flags as JSON booleans.
OJson ToJson(const MonitorSymbolState& s) {
  OJson j = OJson::object();
  j["task_id"] = s.task_id;
  j["symbol"] = s.symbol;
  j["entry_active"] = s.entry_active;
  j["exit_active"] = s.exit_active;
  j["last_bar_time"] = s.last_bar_time;
  return j;
}

// Restores the five fields, so the flags and last_bar_time survive between runs.
Status FromJson(const Json& j, MonitorSymbolState& s) {
  ObjectReader r(j, "MonitorSymbolState");
  r("task_id", s.task_id)("symbol", s.symbol)("entry_active", s.entry_active)("exit_active", s.exit_active)(
      "last_bar_time", s.last_bar_time);
  return r.status();
}

// All twenty-one keys are written unconditionally, so an open position still carries exit_price 0,
// an empty exit_time and exit_pending false.
OJson ToJson(const UserHolding& h) {
  OJson j = OJson::object();
  j["id"] = h.id;
  j["market_id"] = h.market_id;
  j["strategy_id"] = h.strategy_id;
  j["task_id"] = h.task_id;
  j["symbol"] = h.symbol;
  j["name"] = h.name;
  j["source"] = h.source;
  j["status"] = h.status;
  j["qty"] = h.qty;
  j["pyramid_level"] = h.pyramid_level;
  j["avg_price"] = h.avg_price;
  j["entry_price"] = h.entry_price;
  j["entry_time"] = h.entry_time;
  j["entry_hit_id"] = h.entry_hit_id;
  j["exit_price"] = h.exit_price;
  j["exit_time"] = h.exit_time;
  j["exit_hit_id"] = h.exit_hit_id;
  j["exit_reason"] = h.exit_reason;
  j["exit_pending"] = h.exit_pending;
  j["created_at"] = h.created_at;
  j["updated_at"] = h.updated_at;
  return j;
}

// Reads the same twenty-one keys back in field order.
Status FromJson(const Json& j, UserHolding& h) {
  ObjectReader r(j, "UserHolding");
  r("id", h.id)("market_id", h.market_id)("strategy_id", h.strategy_id)("task_id", h.task_id)("symbol", h.symbol)(
      "name", h.name)("source", h.source)("status", h.status)("qty", h.qty)("pyramid_level", h.pyramid_level)(
      "avg_price", h.avg_price)("entry_price", h.entry_price)("entry_time", h.entry_time)(
      "entry_hit_id", h.entry_hit_id)("exit_price", h.exit_price)("exit_time", h.exit_time)(
      "exit_hit_id", h.exit_hit_id)("exit_reason", h.exit_reason)("exit_pending", h.exit_pending)(
      "created_at", h.created_at)("updated_at", h.updated_at);
  return r.status();
}

// Five keys; sort is written as a plain number.
OJson ToJson(const ReviewDashboard& d) {
  OJson j = OJson::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["sort"] = d.sort;
  j["created_at"] = d.created_at;
  j["updated_at"] = d.updated_at;
  return j;
}

Status FromJson(const Json& j, ReviewDashboard& d) {
  ObjectReader r(j, "ReviewDashboard");
  r("id", d.id)("name", d.name)("sort", d.sort)("created_at", d.created_at)("updated_at", d.updated_at);
  return r.status();
}

// col, row, w and h are written as four separate numbers rather than one grid object, and builtin
// and hidden as booleans; fifteen keys in all.
OJson ToJson(const ReviewModule& m) {
  OJson j = OJson::object();
  j["id"] = m.id;
  j["dashboard_id"] = m.dashboard_id;
  j["title"] = m.title;
  j["note"] = m.note;
  j["sql_text"] = m.sql_text;
  j["viz"] = m.viz;
  j["col"] = m.col;
  j["row"] = m.row;
  j["w"] = m.w;
  j["h"] = m.h;
  j["builtin"] = m.builtin;
  j["hidden"] = m.hidden;
  j["sort"] = m.sort;
  j["created_at"] = m.created_at;
  j["updated_at"] = m.updated_at;
  return j;
}

// Reads the fifteen keys back in the same order, grid fields included.
Status FromJson(const Json& j, ReviewModule& m) {
  ObjectReader r(j, "ReviewModule");
  r("id", m.id)("dashboard_id", m.dashboard_id)("title", m.title)("note", m.note)("sql_text", m.sql_text)(
      "viz", m.viz)("col", m.col)("row", m.row)("w", m.w)("h", m.h)("builtin", m.builtin)("hidden", m.hidden)(
      "sort", m.sort)("created_at", m.created_at)("updated_at", m.updated_at);
  return r.status();
}

}  // namespace tamor::data
