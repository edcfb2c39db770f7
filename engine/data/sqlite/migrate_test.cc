#include "engine/data/sqlite/migrate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "engine/data/sqlite/test_support.h"

namespace tamor::sqlite {
namespace {

// Columns as "name TYPE [NOT NULL] [DEFAULT x] [PK n]", written from the table definitions the
// records rely on.
const std::map<std::string, std::vector<std::string>>& ExpectedTables() {
  // std::map orders the keys by name, matching the ORDER BY name in Tables, so the key list
  // compares directly with the tables found. Each vector lists its columns in fresh-file order.
  static const std::map<std::string, std::vector<std::string>> t = {
      {"strategies",
       {"id INTEGER PK 1", "name TEXT NOT NULL", "description TEXT NOT NULL DEFAULT ''",
        "sdl_json TEXT NOT NULL DEFAULT '{}'", "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL",
        "last_backtest_at INTEGER", "last_win_rate REAL", "last_avg_return REAL", "last_max_return REAL",
        "last_best_trade TEXT", "last_annual_return REAL", "last_max_drawdown REAL", "last_sharpe REAL"}},
      {"favorites",
       {"symbol TEXT NOT NULL PK 1", "market_id INTEGER NOT NULL PK 2", "name TEXT NOT NULL DEFAULT ''",
        "added_at INTEGER NOT NULL"}},
      {"backtest_history",
       {"id INTEGER PK 1", "mode TEXT NOT NULL DEFAULT 'batch'", "market_id INTEGER NOT NULL DEFAULT 1",
        "strategy_name TEXT NOT NULL DEFAULT ''", "start_date TEXT NOT NULL DEFAULT ''",
        "end_date TEXT NOT NULL DEFAULT ''", "config_json TEXT NOT NULL DEFAULT '{}'",
        "result_json TEXT NOT NULL DEFAULT '{}'", "created_at INTEGER NOT NULL"}},
      {"backtest_results",
       {"id INTEGER PK 1", "strategy_id INTEGER NOT NULL", "symbol TEXT NOT NULL", "market_id INTEGER NOT NULL",
        "start_date TEXT NOT NULL", "end_date TEXT NOT NULL", "total_return REAL NOT NULL DEFAULT 0",
        "max_drawdown REAL NOT NULL DEFAULT 0", "win_rate REAL NOT NULL DEFAULT 0",
        "result_json TEXT NOT NULL DEFAULT '{}'", "created_at INTEGER NOT NULL"}},
      {"parameter_experiments",
       {"id INTEGER PK 1", "strategy_id INTEGER NOT NULL DEFAULT 0", "strategy_name TEXT NOT NULL DEFAULT ''",
        "market_id INTEGER NOT NULL DEFAULT 1", "experiment_type TEXT NOT NULL DEFAULT 'grid'",
        "param_grid_json TEXT NOT NULL DEFAULT '{}'", "results_json TEXT NOT NULL DEFAULT '[]'",
        "best_params_json TEXT NOT NULL DEFAULT '{}'", "best_metric_value REAL NOT NULL DEFAULT 0",
        "best_metric_name TEXT NOT NULL DEFAULT 'total_return'", "wfo_summary_json TEXT NOT NULL DEFAULT '{}'",
        "config_json TEXT NOT NULL DEFAULT '{}'", "created_at INTEGER NOT NULL"}},
      {"app_settings",
       {"key TEXT PK 1", "value TEXT NOT NULL DEFAULT ''", "updated_at INTEGER NOT NULL"}},
      {"monitor_tasks",
       {"id TEXT PK 1", "market_id INTEGER NOT NULL", "symbols_json TEXT NOT NULL",
        "filter_conditions_json TEXT NOT NULL DEFAULT '[]'", "sdl_json TEXT NOT NULL",
        "interval_sec INTEGER NOT NULL DEFAULT 60", "warmup_days INTEGER NOT NULL DEFAULT 60",
        "server_url TEXT NOT NULL DEFAULT ''", "status TEXT NOT NULL DEFAULT 'running'",
        "created_at INTEGER NOT NULL", "last_run_at INTEGER", "name TEXT NOT NULL DEFAULT ''",
        "target_mode TEXT NOT NULL DEFAULT 'symbols'", "target_random_n INTEGER NOT NULL DEFAULT 10",
        "strategy_id INTEGER NOT NULL DEFAULT 0", "timeframe TEXT NOT NULL DEFAULT '1d'",
        "data_source TEXT NOT NULL DEFAULT 'database'", "run_count INTEGER NOT NULL DEFAULT 0",
        "trigger_count INTEGER NOT NULL DEFAULT 0", "action_type TEXT NOT NULL DEFAULT 'notify'",
        "notification_channels_json TEXT NOT NULL DEFAULT '[\"feishu\"]'", "last_error TEXT NOT NULL DEFAULT ''",
        "parent_task_id TEXT NOT NULL DEFAULT ''"}},
      {"monitor_hits",
       {"id INTEGER PK 1", "task_id TEXT NOT NULL", "symbol TEXT NOT NULL", "signal TEXT NOT NULL",
        "price REAL NOT NULL", "hit_time TEXT NOT NULL", "status TEXT NOT NULL DEFAULT 'confirmed'",
        "indicator_values_json TEXT NOT NULL DEFAULT '{}'", "created_at INTEGER NOT NULL"}},
      {"monitor_symbol_state",
       {"task_id TEXT NOT NULL PK 1", "symbol TEXT NOT NULL PK 2", "entry_active INTEGER NOT NULL DEFAULT 0",
        "exit_active INTEGER NOT NULL DEFAULT 0", "last_bar_time TEXT NOT NULL DEFAULT ''"}},
      {"live_positions",
       {"id INTEGER PK 1", "symbol TEXT NOT NULL", "market_id INTEGER NOT NULL DEFAULT 3",
        "exchange TEXT NOT NULL DEFAULT 'gateio'", "side TEXT NOT NULL DEFAULT 'long'",
        "status TEXT NOT NULL DEFAULT 'open'", "entry_price REAL NOT NULL DEFAULT 0",
        "current_price REAL NOT NULL DEFAULT 0", "quantity REAL NOT NULL DEFAULT 0",
        "entry_value REAL NOT NULL DEFAULT 0", "current_value REAL NOT NULL DEFAULT 0",
        "realized_pnl REAL NOT NULL DEFAULT 0", "stop_loss_price REAL", "take_profit_price REAL",
        "strategy_id INTEGER", "extra_json TEXT NOT NULL DEFAULT '{}'", "opened_at INTEGER NOT NULL",
        "closed_at INTEGER", "updated_at INTEGER NOT NULL"}},
      {"live_orders",
       {"id INTEGER PK 1", "exchange_order_id TEXT NOT NULL DEFAULT ''", "exchange TEXT NOT NULL DEFAULT 'gateio'",
        "symbol TEXT NOT NULL", "side TEXT NOT NULL", "order_type TEXT NOT NULL DEFAULT 'market'",
        "quantity REAL NOT NULL DEFAULT 0", "filled_quantity REAL NOT NULL DEFAULT 0",
        "avg_fill_price REAL NOT NULL DEFAULT 0", "fee REAL NOT NULL DEFAULT 0",
        "fee_currency TEXT NOT NULL DEFAULT ''", "status TEXT NOT NULL DEFAULT 'filled'", "position_id INTEGER",
        "created_at INTEGER NOT NULL", "filled_at INTEGER"}},
      {"live_position_history",
       {"id INTEGER PK 1", "position_id INTEGER NOT NULL", "action TEXT NOT NULL",
        "quantity_change REAL NOT NULL DEFAULT 0", "price REAL NOT NULL DEFAULT 0",
        "quantity_after REAL NOT NULL DEFAULT 0", "value_after REAL NOT NULL DEFAULT 0",
        "pnl REAL NOT NULL DEFAULT 0", "pnl_percent REAL NOT NULL DEFAULT 0", "reason TEXT NOT NULL DEFAULT ''",
        "order_id INTEGER", "snapshot_json TEXT NOT NULL DEFAULT '{}'", "created_at INTEGER NOT NULL"}},
      {"exchange_keys",
       {"id INTEGER PK 1", "exchange TEXT NOT NULL", "api_key TEXT NOT NULL DEFAULT ''",
        "api_secret TEXT NOT NULL DEFAULT ''", "testnet INTEGER NOT NULL DEFAULT 0", "created_at INTEGER NOT NULL",
        "updated_at INTEGER NOT NULL"}},
      {"agent_sessions",
       {"id TEXT PK 1", "title TEXT NOT NULL DEFAULT ''", "scratch_json TEXT NOT NULL DEFAULT '{}'",
        "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"}},
      {"agent_messages",
       {"id INTEGER PK 1", "session_id TEXT NOT NULL", "role TEXT NOT NULL", "content TEXT NOT NULL DEFAULT ''",
        "tool_name TEXT NOT NULL DEFAULT ''", "tool_call_id TEXT NOT NULL DEFAULT ''",
        "created_at INTEGER NOT NULL"}},
      {"agent_traces",
       {"id INTEGER PK 1", "session_id TEXT NOT NULL", "step INTEGER NOT NULL", "event TEXT NOT NULL",
        "payload TEXT NOT NULL DEFAULT ''", "latency_ms INTEGER NOT NULL DEFAULT 0", "created_at INTEGER NOT NULL"}},
      {"user_holdings",
       {"id INTEGER PK 1", "market_id INTEGER NOT NULL DEFAULT 1", "strategy_id INTEGER NOT NULL DEFAULT 0",
        "task_id TEXT NOT NULL DEFAULT ''", "symbol TEXT NOT NULL", "name TEXT NOT NULL DEFAULT ''",
        "source TEXT NOT NULL DEFAULT 'paper'", "status TEXT NOT NULL DEFAULT 'open'", "qty REAL NOT NULL DEFAULT 0",
        "pyramid_level INTEGER NOT NULL DEFAULT 1", "avg_price REAL NOT NULL DEFAULT 0",
        "entry_price REAL NOT NULL DEFAULT 0", "entry_time TEXT NOT NULL DEFAULT ''",
        "entry_hit_id INTEGER NOT NULL DEFAULT 0", "exit_price REAL NOT NULL DEFAULT 0",
        "exit_time TEXT NOT NULL DEFAULT ''", "exit_hit_id INTEGER NOT NULL DEFAULT 0",
        "exit_reason TEXT NOT NULL DEFAULT ''", "exit_pending INTEGER NOT NULL DEFAULT 0",
        "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"}},
      {"review_dashboards",
       {"id INTEGER PK 1", "name TEXT NOT NULL", "sort INTEGER NOT NULL DEFAULT 0", "created_at INTEGER NOT NULL",
        "updated_at INTEGER NOT NULL"}},
      {"review_modules",
       {"id INTEGER PK 1", "dashboard_id INTEGER NOT NULL DEFAULT 0", "title TEXT NOT NULL",
        "note TEXT NOT NULL DEFAULT ''", "sql_text TEXT NOT NULL", "viz TEXT NOT NULL DEFAULT 'table'",
        "col INTEGER NOT NULL DEFAULT 0", "row INTEGER NOT NULL DEFAULT 0", "w INTEGER NOT NULL DEFAULT 4",
        "h INTEGER NOT NULL DEFAULT 1", "builtin INTEGER NOT NULL DEFAULT 0", "hidden INTEGER NOT NULL DEFAULT 0",
        "sort INTEGER NOT NULL DEFAULT 0", "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"}},
      {"chart_drawings",
       {"symbol TEXT NOT NULL PK 1", "period TEXT NOT NULL PK 2", "items_json TEXT NOT NULL DEFAULT '[]'",
        "updated_at INTEGER NOT NULL"}},
  };
  return t;
}

// Named indexes as "table: name(columns) [UNIQUE] [PARTIAL]".
const std::vector<std::string> kExpectedIndexes = {
    "agent_messages: idx_agent_messages_session(session_id,id)",
    "backtest_history: idx_backtest_history_created(created_at)",
    "monitor_hits: idx_monitor_hits_task(task_id,id)",
    "review_modules: review_modules_sort_idx(dashboard_id,sort,row,col,id)",
    "user_holdings: user_holdings_open_uniq(task_id,symbol) UNIQUE PARTIAL",
    "user_holdings: user_holdings_status_idx(status,updated_at)",
};

// The NOT LIKE filter drops SQLite's own tables, such as sqlite_sequence, which AUTOINCREMENT
// creates.
std::vector<std::string> Tables(Conn& c) {
  auto t = c.QueryAll(Context::Background(),
                      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                      {}, [](const Row& r) { return r.Text(0); });
  EXPECT_TRUE(t);
  return t ? *t : std::vector<std::string>{};
}

// Renders a column the way ExpectedTables writes it. dflt_value is the default's SQL text, so text
// defaults keep their quotes, as in DEFAULT 'batch'. pk is the 1-based place in the primary key
// and 0 for other columns, so only key columns get "PK n".
std::vector<std::string> Columns(Conn& c, const std::string& table) {
  auto cols = c.QueryAll(Context::Background(), "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)",
                         {table}, [](const Row& r) {
                           std::string s = r.Text(0) + " " + r.Text(1);
                           if (r.Int(2)) s += " NOT NULL";
                           if (!r.IsNull(3)) s += " DEFAULT " + r.Text(3);
                           if (r.Int(4)) s += " PK " + std::to_string(r.Int(4));
                           return s;
                         });
  EXPECT_TRUE(cols);
  return cols ? *cols : std::vector<std::string>{};
}

// Lists every index made by CREATE INDEX across all tables, each as "table: name(cols)" with
// UNIQUE and PARTIAL flags.
std::vector<std::string> NamedIndexes(Conn& c) {
  const Context bg = Context::Background();
  std::vector<std::string> out;
  for (const std::string& table : Tables(c)) {
    auto idx = c.QueryAll(bg, "SELECT name, \"unique\", partial, origin FROM pragma_index_list(?1) ORDER BY name",
                          {table}, [](const Row& r) {
                            return std::tuple(r.Text(0), r.Bool(1), r.Bool(2), r.Text(3));
                          });
    EXPECT_TRUE(idx);
    for (auto& [name, unique, partial, origin] : *idx) {
      // Indexes behind PRIMARY KEY and UNIQUE constraints have origin 'pk' or 'u'; only 'c' marks
      // a CREATE INDEX.
      if (origin != "c") continue;  // keys of the table definitions themselves
      auto cols = c.QueryAll(bg, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {name},
                             [](const Row& r) { return r.Text(0); });
      std::string s = table + ": " + name + "(";
      // Columns are joined with commas and no spaces, and sort direction is not shown, so the DESC
      // index on backtest_history reads (created_at).
      for (size_t i = 0; i < cols->size(); ++i) s += (i ? "," : "") + (*cols)[i];
      s += ")";
      if (unique) s += " UNIQUE";
      if (partial) s += " PARTIAL";
      out.push_back(s);
    }
  }
  // Sorted as whole strings, so the table name leads and kExpectedIndexes has to be kept in that
  // sorted order.
  std::sort(out.begin(), out.end());
  return out;
}

// Every object's definition and every row of every table, to compare two states of a file.
std::string Dump(Conn& c) {
  const Context bg = Context::Background();
  std::string out;
  // ifnull covers automatic indexes, whose sql column is NULL.
  auto defs = c.QueryAll(bg, "SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_master ORDER BY name",
                         {}, [](const Row& r) { return r.Text(0); });
  for (auto& d : *defs) out += d + "\n";
  for (const std::string& table : Tables(c)) {
    (void)c.Query(bg, "SELECT * FROM " + table + " ORDER BY rowid", {}, [&](const Row& r) -> Status {
      out += table + ":";
      for (int i = 0; i < r.ColumnCount(); ++i) out += "|" + r.Text(i);
      out += "\n";
      return Ok();
    });
  }
  return out;
}

TEST_F(DBTest, FreshFileHasExactlyTheTablesColumnsAndIndexes) {
  std::vector<std::string> want_tables;
  for (auto& [name, cols] : ExpectedTables()) want_tables.push_back(name);
  EXPECT_EQ(Tables(db()), want_tables);
  // Pins the count as well, so removing a table from both the chain and the expected map still
  // fails.
  EXPECT_EQ(want_tables.size(), 20u);
  for (auto& [name, cols] : ExpectedTables()) EXPECT_EQ(Columns(db(), name), cols) << name;
  EXPECT_EQ(NamedIndexes(db()), kExpectedIndexes);
  // The one unique key besides the primary keys.
  EXPECT_EQ(CountRows(db(), "SELECT count(*) FROM pragma_index_list('exchange_keys') WHERE \"unique\" AND origin = 'u'"),
            1);
}

TEST_F(DBTest, SecondOpenChangesNothing) {
  // Rows in three tables make any change to data, not only to definitions, show up in the dump.
  ASSERT_TRUE(db().ExecScript(ctx,
                              "INSERT INTO strategies (name, created_at, updated_at) VALUES ('s', 1, 2);"
                              "INSERT INTO app_settings (key, value, updated_at) VALUES ('k', 'v', 3);"
                              "INSERT INTO monitor_tasks (id, market_id, symbols_json, sdl_json, created_at) "
                              "VALUES ('t1', 1, '[]', '{\"a\":1}', 4)"));
  const std::string before = Dump(db());
  // The chain runs again on the same file; any added column, changed default or touched row would
  // alter the dump.
  Reopen();
  EXPECT_EQ(Dump(db()), before);
}

// The holdings table of a version before the pyramid columns and the one-open-holding index.
constexpr const char* kOldUserHoldings = R"sql(
  CREATE TABLE user_holdings (id INTEGER PRIMARY KEY AUTOINCREMENT, market_id INTEGER NOT NULL DEFAULT 1,
    strategy_id INTEGER NOT NULL DEFAULT 0, task_id TEXT NOT NULL DEFAULT '', symbol TEXT NOT NULL,
    name TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT 'paper', status TEXT NOT NULL DEFAULT 'open',
    qty REAL NOT NULL DEFAULT 0, entry_price REAL NOT NULL DEFAULT 0, entry_time TEXT NOT NULL DEFAULT '',
    entry_hit_id INTEGER NOT NULL DEFAULT 0, exit_price REAL NOT NULL DEFAULT 0,
    exit_time TEXT NOT NULL DEFAULT '', exit_hit_id INTEGER NOT NULL DEFAULT 0,
    exit_reason TEXT NOT NULL DEFAULT '', exit_pending INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
)sql";

// A file written by an older version: strategies without the statistics columns, monitor
// tables with their first columns only, holdings without the pyramid columns, review modules
// without a dashboard.
TEST(Migrate, OlderFileGainsTheMissingColumns) {
  // The old file is written through the raw SQLite API, so the migration first runs when DB::New
  // opens it.
  TempDir dir;
  const std::string path = (dir.path() / "old.db").string();
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const char* old_schema = R"sql(
      CREATE TABLE strategies (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
        description TEXT NOT NULL DEFAULT '', sdl_json TEXT NOT NULL DEFAULT '{}',
        created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, last_backtest_at INTEGER, last_win_rate REAL);
      INSERT INTO strategies (name, created_at, updated_at, last_backtest_at, last_win_rate) VALUES ('old', 1, 1, 5, 55.5);
      CREATE TABLE monitor_tasks (id TEXT PRIMARY KEY, market_id INTEGER NOT NULL, symbols_json TEXT NOT NULL,
        filter_conditions_json TEXT NOT NULL DEFAULT '[]', sdl_json TEXT NOT NULL,
        interval_sec INTEGER NOT NULL DEFAULT 60, warmup_days INTEGER NOT NULL DEFAULT 60,
        server_url TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'running',
        created_at INTEGER NOT NULL, last_run_at INTEGER);
      INSERT INTO monitor_tasks (id, market_id, symbols_json, sdl_json, created_at) VALUES ('t1', 1, '["600519"]', '{}', 9);
      CREATE TABLE monitor_hits (id INTEGER PRIMARY KEY AUTOINCREMENT, task_id TEXT NOT NULL, symbol TEXT NOT NULL,
        signal TEXT NOT NULL, price REAL NOT NULL, hit_time TEXT NOT NULL,
        indicator_values_json TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL);
      INSERT INTO monitor_hits (task_id, symbol, signal, price, hit_time, created_at)
        VALUES ('t1', '600519', 'entry', 10, '2024-01-02 15:00:00', 9);
      INSERT INTO user_holdings (symbol, created_at, updated_at) VALUES ('600519', 1, 1);
      CREATE TABLE review_modules (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
        note TEXT NOT NULL DEFAULT '', sql_text TEXT NOT NULL, viz TEXT NOT NULL DEFAULT 'table',
        col INTEGER NOT NULL DEFAULT 0, row INTEGER NOT NULL DEFAULT 0, w INTEGER NOT NULL DEFAULT 4,
        h INTEGER NOT NULL DEFAULT 1, builtin INTEGER NOT NULL DEFAULT 0, hidden INTEGER NOT NULL DEFAULT 0,
        sort INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
      INSERT INTO review_modules (title, sql_text, created_at, updated_at) VALUES ('mine', 'SELECT 1', 1, 1);
    )sql";
    // kOldUserHoldings runs first because old_schema inserts a row into user_holdings.
    ASSERT_EQ(sqlite3_exec(raw, kOldUserHoldings, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    ASSERT_EQ(sqlite3_exec(raw, old_schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  // Opening runs the chain against every old table at once.
  auto db = DB::New(path);
  ASSERT_TRUE(db) << db.error().message();
  Conn& c = **db;
  // Added columns sit after the old ones; their names and definitions are the same as on a
  // fresh file.
  for (const char* table : {"strategies", "monitor_tasks", "monitor_hits", "user_holdings", "review_modules"}) {
    auto got = Columns(c, table);
    auto want = ExpectedTables().at(table);
    // Added columns come after the old ones, so only the set of definitions matches a fresh file,
    // not their order.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << table;
  }
  EXPECT_EQ(NamedIndexes(c), kExpectedIndexes);
  // Old rows keep their values; the added columns give old rows their defaults.
  EXPECT_EQ(QueryText(c, "SELECT last_backtest_at || '/' || last_win_rate || '/' || ifnull(last_sharpe, 'null') "
                         "FROM strategies"),
            "5/55.5/null");
  EXPECT_EQ(QueryText(c, "SELECT target_mode || '/' || target_random_n || '/' || timeframe || '/' || "
                         "notification_channels_json || '/' || action_type FROM monitor_tasks"),
            "symbols/10/1d/[\"feishu\"]/notify");
  EXPECT_EQ(QueryText(c, "SELECT status FROM monitor_hits"), "confirmed");
  // Concatenation shows the REAL default 0 as 0.0, hence "1/0.0".
  EXPECT_EQ(QueryText(c, "SELECT pyramid_level || '/' || avg_price FROM user_holdings"), "1/0.0");
  // An old module without a dashboard joins the default one.
  const int64_t default_dashboard = CountRows(c, "SELECT MIN(id) FROM review_dashboards");
  EXPECT_GT(default_dashboard, 0);
  EXPECT_EQ(CountRows(c, "SELECT dashboard_id FROM review_modules WHERE title = 'mine'"), default_dashboard);
  EXPECT_EQ(Tables(c).size(), 20u);
}

// A file from before the one-open-holding index with two open holdings of task t1 and 600519:
// the newer (id 2) stays open, the older is closed as a duplicate; other tasks and closed rows
// are left alone, and nothing is deleted.
TEST(Migrate, OlderFileWithTwoOpenHoldingsKeepsTheNewest) {
  // Rows 1 and 2 are the duplicate open pair. Row 3 is open for another task and row 4 is closed;
  // both must stay as they are.
  const char* old_holdings = R"sql(
    INSERT INTO user_holdings (id, task_id, symbol, status, exit_pending, entry_time, created_at, updated_at)
      VALUES (1, 't1', '600519', 'open', 1, '2024-01-02', 1, 1), (2, 't1', '600519', 'open', 0, '2024-01-09', 2, 2),
             (3, 't2', '600519', 'open', 0, '2024-01-03', 3, 3);
    INSERT INTO user_holdings (id, task_id, symbol, status, exit_time, exit_reason, created_at, updated_at)
      VALUES (4, 't1', '600519', 'closed', '2023-12-01', 'manual', 4, 4);
  )sql";
  auto write_old_file = [&](const std::string& path, const char* extra) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kOldUserHoldings, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    ASSERT_EQ(sqlite3_exec(raw, old_holdings, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    ASSERT_EQ(sqlite3_exec(raw, extra, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  };
  // Empty fields still add their separators: row 2 has no exit_reason or exit_time, so three
  // spaces follow "open".
  const char* rows = "SELECT group_concat(id || ' ' || status || ' ' || exit_reason || ' ' || exit_time || ' ' || "
                     "exit_pending || ' ' || updated_at, '; ') FROM (SELECT * FROM user_holdings ORDER BY id)";

  TempDir dir;
  const std::string path = (dir.path() / "old.db").string();
  write_old_file(path, "");
  // 2024-03-05T10:00:00Z is 5 March from UTC-10 to UTC+13.
  const SysSeconds now = FromUnix(1709632800);
  Options pinned;
  // The pinned clock makes the closing's exit_time and updated_at fixed values that the expected
  // text can spell out.
  pinned.clock = [now] { return now; };
  auto db = DB::New(path, pinned);
  ASSERT_TRUE(db) << db.error().message();
  Conn& c = **db;
  // Row 1 drops its exit_pending from 1 to 0 and takes the pinned time. Rows 2 to 4 keep their own
  // updated_at, which shows the update touched nothing else.
  EXPECT_EQ(QueryText(c, rows),
            "1 closed duplicate_open 2024-03-05 0 1709632800; 2 open   0 2; 3 open   0 3; "
            "4 closed manual 2023-12-01 0 4");
  EXPECT_EQ(NamedIndexes(c), kExpectedIndexes);
  // The index now holds: a second open holding of t1 and 600519 is refused.
  EXPECT_FALSE(c.Run(Context::Background(),
                     "INSERT INTO user_holdings (task_id, symbol, created_at, updated_at) VALUES ('t1', '600519', 5, 5)"));

  // When a later step fails, the closing is rolled back with the rest of the chain.
  const std::string failing = (dir.path() / "failing.db").string();
  // A view named review_modules makes the dashboard_id addition fail after the holdings step has
  // already closed row 1.
  write_old_file(failing, "CREATE VIEW review_modules AS SELECT 1 AS id");
  auto refused = DB::New(failing, pinned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "migrate: add column review_modules.dashboard_id: Cannot add a column to a view");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(failing.c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM user_holdings WHERE status = 'open'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // All three open rows are still open, so the closing of row 1 was rolled back with the failed
  // chain.
  EXPECT_EQ(sqlite3_column_int(st, 0), 3);
  sqlite3_finalize(st);
  sqlite3_close(raw);
}

TEST(Migrate, FailuresStopTheChainWithTheirText) {
  // setup runs on an empty file; want is the full error text DB::New returns.
  struct Case {
    const char* setup;
    const char* want;
  } cases[] = {
      // A column addition that fails for another reason than an existing column.
      {"CREATE VIEW strategies AS SELECT 1 AS id",
       "migrate: add column strategies.last_backtest_at: Cannot add a column to a view"},
      {"CREATE VIEW monitor_hits AS SELECT '' AS task_id, 0 AS id",
       "migrate: monitor base schema: views may not be indexed"},
      {"CREATE VIEW agent_messages AS SELECT '' AS session_id, 0 AS id", "migrate: views may not be indexed"},
  };
  // Each setup fails at a different step. strategies fails at its first added column. monitor_hits
  // fails at the base script's index, with that step's label. agent_messages fails at its index
  // with no step label of its own.
  for (const Case& tc : cases) {
    TempDir dir;
    const std::string path = (dir.path() / "bad.db").string();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, tc.setup, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // Opening runs the chain, which must stop at the step the setup breaks.
    auto db = DB::New(path);
    ASSERT_FALSE(db) << tc.setup;
    EXPECT_EQ(db.error().message(), tc.want);
    // Nothing of the chain stays behind: the file holds only what it had.
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // Only the setup's view remains, so everything the chain created before failing was rolled
    // back.
    EXPECT_EQ(sqlite3_column_int(s, 0), 1) << tc.setup;
    sqlite3_finalize(s);
    sqlite3_close(raw);
  }
}

}  // namespace
}  // namespace tamor::sqlite
