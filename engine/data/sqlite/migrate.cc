/*
 * Creates and upgrades the user database schema in one ordered chain run inside a single write
 * transaction. Each section is a CREATE IF NOT EXISTS script followed by AddColumn calls for what
 * older files lack. A fresh file and an upgraded one therefore end with the same columns, with the
 * added ones placed after the old. Later steps depend on earlier ones: duplicate open holdings are
 * closed before the unique index is built, and review_modules gains dashboard_id before its index
 * and defaults. A failing step aborts and rolls back the whole chain, except the settings script,
 * the symbol-state script and the orphan clean-up, whose failures are discarded.
 */
#include "engine/data/sqlite/migrate.h"

#include <fmt/format.h>

#include "engine/common/timeutil.h"
#include "engine/data/sqlite/upkeep.h"

namespace tamor::sqlite {

namespace {

// Strategies, favorites, backtest results and history, parameter experiments. The statistics
// columns of "strategies" come from kStrategyColumns, so old and new files end up alike.
constexpr std::string_view kCoreSchema = R"sql(
CREATE TABLE IF NOT EXISTS strategies (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  sdl_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS favorites (
  symbol TEXT NOT NULL,
  market_id INTEGER NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  added_at INTEGER NOT NULL,
  PRIMARY KEY (symbol, market_id)
);
CREATE TABLE IF NOT EXISTS backtest_results (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  strategy_id INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  market_id INTEGER NOT NULL,
  start_date TEXT NOT NULL,
  end_date TEXT NOT NULL,
  total_return REAL NOT NULL DEFAULT 0,
  max_drawdown REAL NOT NULL DEFAULT 0,
  win_rate REAL NOT NULL DEFAULT 0,
  result_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS backtest_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mode TEXT NOT NULL DEFAULT 'batch',
  market_id INTEGER NOT NULL DEFAULT 1,
  strategy_name TEXT NOT NULL DEFAULT '',
  start_date TEXT NOT NULL DEFAULT '',
  end_date TEXT NOT NULL DEFAULT '',
  config_json TEXT NOT NULL DEFAULT '{}',
  result_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_backtest_history_created ON backtest_history (created_at DESC);
CREATE TABLE IF NOT EXISTS parameter_experiments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  strategy_id INTEGER NOT NULL DEFAULT 0,
  strategy_name TEXT NOT NULL DEFAULT '',
  market_id INTEGER NOT NULL DEFAULT 1,
  experiment_type TEXT NOT NULL DEFAULT 'grid',
  param_grid_json TEXT NOT NULL DEFAULT '{}',
  results_json TEXT NOT NULL DEFAULT '[]',
  best_params_json TEXT NOT NULL DEFAULT '{}',
  best_metric_value REAL NOT NULL DEFAULT 0,
  best_metric_name TEXT NOT NULL DEFAULT 'total_return',
  wfo_summary_json TEXT NOT NULL DEFAULT '{}',
  config_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
)sql";

// Each entry is a full AddColumn definition. An entry the table already has is skipped by the
// duplicate-column check, so every entry is applied to old and new files alike.
constexpr std::string_view kStrategyColumns[] = {
    "last_backtest_at INTEGER", "last_win_rate REAL",      "last_avg_return REAL",   "last_max_return REAL",
    "last_best_trade TEXT",     "last_annual_return REAL", "last_max_drawdown REAL", "last_sharpe REAL",
};

// RunChain discards a failure of this script and goes on.
constexpr std::string_view kSettingsSchema = R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL
);
)sql";

// The monitor tables as the first monitor version had them; kMonitorTaskColumns brings the
// tasks up to date.
constexpr std::string_view kMonitorBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS monitor_tasks (
  id TEXT PRIMARY KEY,
  market_id INTEGER NOT NULL,
  symbols_json TEXT NOT NULL,
  filter_conditions_json TEXT NOT NULL DEFAULT '[]',
  sdl_json TEXT NOT NULL,
  interval_sec INTEGER NOT NULL DEFAULT 60,
  warmup_days INTEGER NOT NULL DEFAULT 60,
  server_url TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'running',
  created_at INTEGER NOT NULL,
  last_run_at INTEGER
);
CREATE TABLE IF NOT EXISTS monitor_hits (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id TEXT NOT NULL,
  symbol TEXT NOT NULL,
  signal TEXT NOT NULL,
  price REAL NOT NULL,
  hit_time TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'confirmed',
  indicator_values_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_monitor_hits_task ON monitor_hits (task_id, id);
)sql";

// filter_conditions_json is also in kMonitorBaseSchema, so on a table built from that script this
// entry meets "duplicate column name" and is skipped.
constexpr std::string_view kMonitorTaskColumns[] = {
    "name TEXT NOT NULL DEFAULT ''",
    "target_mode TEXT NOT NULL DEFAULT 'symbols'",
    "target_random_n INTEGER NOT NULL DEFAULT 10",
    "filter_conditions_json TEXT NOT NULL DEFAULT '[]'",
    "strategy_id INTEGER NOT NULL DEFAULT 0",
    "timeframe TEXT NOT NULL DEFAULT '1d'",
    "data_source TEXT NOT NULL DEFAULT 'database'",
    "run_count INTEGER NOT NULL DEFAULT 0",
    "trigger_count INTEGER NOT NULL DEFAULT 0",
    "action_type TEXT NOT NULL DEFAULT 'notify'",
    "notification_channels_json TEXT NOT NULL DEFAULT '[\"feishu\"]'",
    "last_error TEXT NOT NULL DEFAULT ''",
    "parent_task_id TEXT NOT NULL DEFAULT ''",
};

// Best effort: MigrateMonitor discards this script's failure.
constexpr std::string_view kMonitorSymbolStateSchema = R"sql(
CREATE TABLE IF NOT EXISTS monitor_symbol_state (
  task_id TEXT NOT NULL,
  symbol TEXT NOT NULL,
  entry_active INTEGER NOT NULL DEFAULT 0,
  exit_active INTEGER NOT NULL DEFAULT 0,
  last_bar_time TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (task_id, symbol)
);
)sql";

// Live trading; unlike every other table its times are Unix milliseconds.
constexpr std::string_view kTradingSchema = R"sql(
CREATE TABLE IF NOT EXISTS live_positions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  symbol TEXT NOT NULL,
  market_id INTEGER NOT NULL DEFAULT 3,
  exchange TEXT NOT NULL DEFAULT 'gateio',
  side TEXT NOT NULL DEFAULT 'long',
  status TEXT NOT NULL DEFAULT 'open',
  entry_price REAL NOT NULL DEFAULT 0,
  current_price REAL NOT NULL DEFAULT 0,
  quantity REAL NOT NULL DEFAULT 0,
  entry_value REAL NOT NULL DEFAULT 0,
  current_value REAL NOT NULL DEFAULT 0,
  realized_pnl REAL NOT NULL DEFAULT 0,
  stop_loss_price REAL,
  take_profit_price REAL,
  strategy_id INTEGER,
  extra_json TEXT NOT NULL DEFAULT '{}',
  opened_at INTEGER NOT NULL,
  closed_at INTEGER,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS live_orders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exchange_order_id TEXT NOT NULL DEFAULT '',
  exchange TEXT NOT NULL DEFAULT 'gateio',
  symbol TEXT NOT NULL,
  side TEXT NOT NULL,
  order_type TEXT NOT NULL DEFAULT 'market',
  quantity REAL NOT NULL DEFAULT 0,
  filled_quantity REAL NOT NULL DEFAULT 0,
  avg_fill_price REAL NOT NULL DEFAULT 0,
  fee REAL NOT NULL DEFAULT 0,
  fee_currency TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'filled',
  position_id INTEGER,
  created_at INTEGER NOT NULL,
  filled_at INTEGER
);
CREATE TABLE IF NOT EXISTS live_position_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  position_id INTEGER NOT NULL,
  action TEXT NOT NULL,
  quantity_change REAL NOT NULL DEFAULT 0,
  price REAL NOT NULL DEFAULT 0,
  quantity_after REAL NOT NULL DEFAULT 0,
  value_after REAL NOT NULL DEFAULT 0,
  pnl REAL NOT NULL DEFAULT 0,
  pnl_percent REAL NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  order_id INTEGER,
  snapshot_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS exchange_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  exchange TEXT NOT NULL UNIQUE,
  api_key TEXT NOT NULL DEFAULT '',
  api_secret TEXT NOT NULL DEFAULT '',
  testnet INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kAgentSchema = R"sql(
CREATE TABLE IF NOT EXISTS agent_sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  scratch_json TEXT NOT NULL DEFAULT '{}',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  tool_name TEXT NOT NULL DEFAULT '',
  tool_call_id TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_messages_session ON agent_messages (session_id, id);
CREATE TABLE IF NOT EXISTS agent_traces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL,
  step INTEGER NOT NULL,
  event TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '',
  latency_ms INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
)sql";

// pyramid_level and avg_price are part of the fresh table and are also added by RunChain; on a
// fresh file those additions are skipped as duplicates.
constexpr std::string_view kHoldingsSchema = R"sql(
CREATE TABLE IF NOT EXISTS user_holdings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  market_id INTEGER NOT NULL DEFAULT 1,
  strategy_id INTEGER NOT NULL DEFAULT 0,
  task_id TEXT NOT NULL DEFAULT '',
  symbol TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'paper',
  status TEXT NOT NULL DEFAULT 'open',
  qty REAL NOT NULL DEFAULT 0,
  pyramid_level INTEGER NOT NULL DEFAULT 1,
  avg_price REAL NOT NULL DEFAULT 0,
  entry_price REAL NOT NULL DEFAULT 0,
  entry_time TEXT NOT NULL DEFAULT '',
  entry_hit_id INTEGER NOT NULL DEFAULT 0,
  exit_price REAL NOT NULL DEFAULT 0,
  exit_time TEXT NOT NULL DEFAULT '',
  exit_hit_id INTEGER NOT NULL DEFAULT 0,
  exit_reason TEXT NOT NULL DEFAULT '',
  exit_pending INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// Files from before the one-open-holding index may hold several open rows of one task and
// symbol, which would make the index fail and the file unopenable. The newest (highest id)
// stays open; the older ones are closed, never deleted, so the ledger loses nothing.
constexpr std::string_view kCloseDuplicateOpenHoldings = R"sql(
UPDATE user_holdings
SET status = 'closed', exit_reason = 'duplicate_open', exit_time = ?1, exit_pending = 0, updated_at = ?2
WHERE status = 'open' AND EXISTS (
  SELECT 1 FROM user_holdings AS newer
  WHERE newer.status = 'open' AND newer.task_id = user_holdings.task_id AND newer.symbol = user_holdings.symbol
    AND newer.id > user_holdings.id)
)sql";

// The unique index covers only rows whose status is 'open', so a task and symbol may keep any
// number of closed rows.
constexpr std::string_view kHoldingsIndexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS user_holdings_open_uniq ON user_holdings (task_id, symbol) WHERE status = 'open';
CREATE INDEX IF NOT EXISTS user_holdings_status_idx ON user_holdings (status, updated_at DESC);
)sql";

constexpr std::string_view kReviewSchema = R"sql(
CREATE TABLE IF NOT EXISTS review_dashboards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS review_modules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  dashboard_id INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  sql_text TEXT NOT NULL,
  viz TEXT NOT NULL DEFAULT 'table',
  col INTEGER NOT NULL DEFAULT 0,
  row INTEGER NOT NULL DEFAULT 0,
  w INTEGER NOT NULL DEFAULT 4,
  h INTEGER NOT NULL DEFAULT 1,
  builtin INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

// Needs dashboard_id, which RunChain adds to older review_modules just before this runs.
constexpr std::string_view kReviewIndex =
    "CREATE INDEX IF NOT EXISTS review_modules_sort_idx ON review_modules (dashboard_id, sort, row, col, id)";

// Keyed by symbol and period, so each pair has a single row of drawings.
constexpr std::string_view kChartDrawingsSchema = R"sql(
CREATE TABLE IF NOT EXISTS chart_drawings (
  symbol TEXT NOT NULL,
  period TEXT NOT NULL,
  items_json TEXT NOT NULL DEFAULT '[]',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (symbol, period)
);
)sql";

// Monitor tables, their upgrade and the start-up clean-up. Only the base script's failure
// stops the chain; the clean-up's failure leaves the tables as they were.
Status MigrateMonitor(Conn& c, const Context& ctx) {
  // Only this error gets the "monitor base schema" label; the column additions below carry their
  // own text from AddColumn.
  if (Status st = c.ExecScript(ctx, kMonitorBaseSchema); !st) return WrapErr(st.error(), "monitor base schema");
  // The additions must follow the base script, because ALTER TABLE needs the table to exist.
  for (std::string_view col : kMonitorTaskColumns) TAMOR_TRY(AddColumn(c, ctx, "monitor_tasks", col));
  // The hits table of older files lacks status; the added column gives their rows 'confirmed'.
  TAMOR_TRY(AddColumn(c, ctx, "monitor_hits", "status TEXT NOT NULL DEFAULT 'confirmed'"));
  (void)c.ExecScript(ctx, kMonitorSymbolStateSchema);
  (void)c.InTx(ctx, [&](Tx& tx) { return CleanUpOrphanMonitorTasks(tx, ctx); });
  // Reached even when the symbol-state script or the clean-up failed, so those never stop the
  // chain.
  return Ok();
}

Status RunChain(Conn& c, const Context& ctx) {
  // 1-2: strategies and their neighbours, then the statistics columns.
  TAMOR_TRY(c.ExecScript(ctx, kCoreSchema));
  // Column additions need the table that kCoreSchema just created or found.
  for (std::string_view col : kStrategyColumns) TAMOR_TRY(AddColumn(c, ctx, "strategies", col));
  // 3: settings; a failure here shows in every settings call and does not stop the chain.
  (void)c.ExecScript(ctx, kSettingsSchema);
  // 4: monitor tasks, hits and symbol states.
  TAMOR_TRY(MigrateMonitor(c, ctx));
  // 5-6: live trading, assistant sessions.
  TAMOR_TRY(c.ExecScript(ctx, kTradingSchema));
  TAMOR_TRY(c.ExecScript(ctx, kAgentSchema));
  // 7: holdings; the two added columns must exist before the indexes.
  TAMOR_TRY(c.ExecScript(ctx, kHoldingsSchema));
  // Adds the two columns to tables that lack them, so the insert and read code can rely on both.
  TAMOR_TRY(AddColumn(c, ctx, "user_holdings", "pyramid_level INTEGER NOT NULL DEFAULT 1"));
  TAMOR_TRY(AddColumn(c, ctx, "user_holdings", "avg_price REAL NOT NULL DEFAULT 0"));
  // exit_time is a date, the machine-local day as a sell records it.
  const SysSeconds now = c.Now();
  // ?1 is the day text and ?2 the Unix seconds of the same instant. With a clock pinned at
  // 1709632800, the closed duplicates get exit_time 2024-03-05 in the zones the test names, and
  // updated_at 1709632800.
  TAMOR_TRY(c.Run(ctx, kCloseDuplicateOpenHoldings, {FormatInZone(now, TimeZone::Local(), "%Y-%m-%d"), ToUnix(now)}));
  // Runs after the duplicate closing; an old file with two open rows of one pair would otherwise
  // make the unique index fail.
  TAMOR_TRY(c.ExecScript(ctx, kHoldingsIndexes));
  // 8: review dashboards and modules; older files lack dashboard_id, which the index needs.
  TAMOR_TRY(c.ExecScript(ctx, kReviewSchema));
  // Rows that existed before this column get dashboard_id 0 from its default.
  TAMOR_TRY(AddColumn(c, ctx, "review_modules", "dashboard_id INTEGER NOT NULL DEFAULT 0"));
  TAMOR_TRY(c.ExecScript(ctx, kReviewIndex));
  // Runs after dashboard_id exists; the upgrade test expects an old module to end on the smallest
  // dashboard id.
  TAMOR_TRY(EnsureReviewDefaults(c, ctx));
  // 9: chart drawings.
  TAMOR_TRY(c.ExecScript(ctx, kChartDrawingsSchema));
  // Each step above has passed or been skipped by design, so the transaction commits.
  return Ok();
}

}  // namespace

// Builds the ALTER statement by formatting table and definition straight into the text. An
// existing column is recognised only by SQLite's error text starting with "duplicate column name",
// and counts as success.
Status AddColumn(Conn& c, const Context& ctx, std::string_view table, std::string_view definition) {
  Status res = c.ExecScript(ctx, fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition));
  if (res || res.error().message().starts_with("duplicate column name")) return Ok();
  // The column name is the definition up to its first space: "dashboard_id INTEGER NOT NULL
  // DEFAULT 0" gives "add column review_modules.dashboard_id".
  std::string_view column = definition.substr(0, definition.find(' '));
  return WrapErr(res.error(), fmt::format("add column {}.{}", table, column));
}

Status Migrate(Conn& c) {
  // One transaction: a file is either brought up to date whole or left as it was, and the
  // chain costs one sync of the file instead of one per statement.
  const Context ctx = Context::Background();
  // The write lock first: a read upgraded to a write while another process writes fails at
  // once, where BEGIN IMMEDIATE waits through the busy time-out.
  return c.InWriteTx(ctx, [&](Tx& tx) { return RunChain(tx, ctx); });
}

}  // namespace tamor::sqlite
