#include "engine/data/marketdb/schema.h"

#include <span>
#include <string_view>

#include <fmt/format.h>

namespace tamor::marketdb {
namespace {

// Bars keep the unadjusted ("real") prices with their factor, as a query reads them: the
// back-adjusted price is the real price times adj_factor (a factor of 0 or below counts as
// 1; NULL when the bar has no factor). Times are Unix seconds of the bar's opening;
// trade_date is its UTC date. Upserts replace by (market_id, symbol, bar_time).
constexpr std::string_view kBarColumns =
    "market_id INTEGER NOT NULL, symbol TEXT NOT NULL, bar_time INTEGER NOT NULL, "
    "open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, "
    "volume REAL NOT NULL, amount REAL NOT NULL, adj_factor REAL";

struct Step {
  int version;
  std::string_view (*script)();
};

std::string_view MainV1() {
  static const std::string s = fmt::format(R"(
CREATE TABLE markets (
  market_id INTEGER PRIMARY KEY, market_code TEXT NOT NULL, market_name TEXT NOT NULL,
  timezone TEXT NOT NULL, currency TEXT NOT NULL);
INSERT INTO markets VALUES (1, 'CN', 'A股', 'Asia/Shanghai', 'CNY'), (3, 'CRYPTO', '加密货币', 'UTC', 'USDT');
CREATE TABLE symbols (
  market_id INTEGER NOT NULL, symbol TEXT NOT NULL, display_name TEXT NOT NULL DEFAULT '',
  asset_type TEXT NOT NULL DEFAULT 'stock', status TEXT NOT NULL DEFAULT '',
  list_date TEXT NOT NULL DEFAULT '', delist_date TEXT NOT NULL DEFAULT '',
  industry TEXT NOT NULL DEFAULT '', area TEXT NOT NULL DEFAULT '', exchange TEXT NOT NULL DEFAULT '',
  market_type TEXT NOT NULL DEFAULT '', is_hs TEXT NOT NULL DEFAULT '', extra_data TEXT NOT NULL DEFAULT '{{}}',
  PRIMARY KEY (market_id, symbol)) WITHOUT ROWID;
CREATE TABLE daily_bars ({}, trade_date TEXT NOT NULL,
  PRIMARY KEY (market_id, symbol, bar_time)) WITHOUT ROWID;
CREATE TABLE daily_basic (
  market_id INTEGER NOT NULL, symbol TEXT NOT NULL, trade_date TEXT NOT NULL, close REAL,
  turnover_rate REAL, turnover_rate_f REAL, volume_ratio REAL, pe REAL, pe_ttm REAL, pb REAL,
  ps REAL, ps_ttm REAL, dv_ratio REAL, dv_ttm REAL, total_share REAL, float_share REAL,
  free_share REAL, total_mv REAL, circ_mv REAL,
  PRIMARY KEY (market_id, symbol, trade_date)) WITHOUT ROWID;
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL) WITHOUT ROWID;
)",
                                           kBarColumns);
  return s;
}

std::string_view MinuteV1() {
  static const std::string s = fmt::format(
      "CREATE TABLE minute.minute_bars ({}, PRIMARY KEY (market_id, symbol, bar_time)) WITHOUT ROWID;", kBarColumns);
  return s;
}

std::string_view HourlyV1() {
  static const std::string s = fmt::format(
      "CREATE TABLE hourly.hourly_bars ({}, PRIMARY KEY (market_id, symbol, bar_time)) WITHOUT ROWID;", kBarColumns);
  return s;
}

// Each file's chain, oldest step first; a new version appends a step and raises
// kSchemaVersion.
constexpr Step kMainSteps[] = {{1, MainV1}};
constexpr Step kMinuteSteps[] = {{1, MinuteV1}};
constexpr Step kHourlySteps[] = {{1, HourlyV1}};

Result<int> UserVersion(Connection& c, std::string_view db) {
  TAMOR_ASSIGN(Stmt s, c.Prepare(fmt::format("PRAGMA {}.user_version", db)));
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return Fail(SQLiteError(c.db(), rc));
  return sqlite3_column_int(s, 0);
}

Status MigrateOne(Connection& c, std::string_view db, std::span<const Step> steps) {
  TAMOR_ASSIGN(int have, UserVersion(c, db));
  if (have > kSchemaVersion) return Failf("file is of a newer version {}", have);
  for (const Step& step : steps) {
    if (step.version <= have) continue;
    TAMOR_TRY(c.Exec("BEGIN IMMEDIATE"));
    // A step's script names the file of each object it creates.
    Status st = c.Exec(step.script());
    if (st) st = c.Exec(fmt::format("PRAGMA {}.user_version = {}", db, step.version));
    if (!st) {
      (void)c.Exec("ROLLBACK");
      return st;
    }
    TAMOR_TRY(c.Exec("COMMIT"));
  }
  return Ok();
}

}  // namespace

Status Migrate(Connection& c) {
  for (auto [db, steps] : {std::pair{std::string_view("main"), std::span<const Step>(kMainSteps)},
                           {"minute", std::span<const Step>(kMinuteSteps)},
                           {"hourly", std::span<const Step>(kHourlySteps)}}) {
    if (auto st = MigrateOne(c, db, steps); !st) return WrapErr(st.error(), fmt::format("migrate {}", db));
  }
  return Ok();
}

}  // namespace tamor::marketdb
