/*
 * Tests the market store's read-only SQL path. The fixture seeds two crypto pairs with two daily
 * bars each and one minute bar, and each query goes through QueryReadOnly. The tests check the
 * rows and columns of accepted reads, the row limit and its truncation flag, how database names
 * are matched, and information_schema. They also check that the text guard's refusals pass through
 * unchanged and that SQLite's authorizer refuses on its own, even when the text passes. A hostile
 * corpus must leave every database file and its -wal file byte for byte as it was.
 */
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/data/marketdb/market_db.h"
#include "engine/data/marketdb/test_support.h"
#include "engine/data/sql_readonly.h"

namespace tamor::marketdb {
namespace {

using data::Bar;
const Context kCtx = Context::Background();
// The first bar's time; the second daily bar of each pair falls one day later.
const SysSeconds kT0 = *ParseDateUTC("2024-03-01");

// Two pairs with two daily bars each, and one minute bar.
class QueryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only BTCUSDT gets an industry; the symbols query below reads "L1" back from it.
    std::vector<data::Symbol> pairs = {{.market_id = 3, .code = "BTCUSDT", .name = "BTC/USDT", .industry = "L1"},
                                       {.market_id = 3, .code = "ETHUSDT", .name = "ETH/USDT"}};
    ASSERT_TRUE(store->UpsertSymbols(kCtx, pairs));
    std::vector<Bar> bars;
    for (const auto& p : pairs) {
      for (int d = 0; d < 2; ++d) {
        // Closes are 60000 and 60001 for BTCUSDT and 3000 and 3001 for ETHUSDT, so the sorted read
        // expects 60000.0 first and 3001.0 last.
        double c = p.code == "BTCUSDT" ? 60000 + d : 3000 + d;
        bars.push_back({.market_id = 3, .symbol = p.code, .time = kT0 + std::chrono::days(d), .open = c, .high = c,
                        .low = c, .close = c, .volume = 1, .amount = c});
      }
    }
    ASSERT_TRUE(store->UpsertDailyBars(kCtx, bars));
    // Only the first bar (BTCUSDT at kT0) goes to minute_bars, so the minute query's first row
    // holds ToUnix(kT0).
    ASSERT_TRUE(store->UpsertMinuteBars(kCtx, std::span(bars.data(), 1)));
  }

  // The default limit of 100 exceeds the four daily rows, so truncation only shows with an
  // explicit smaller limit.
  Result<data::SQLExecResult> Query(std::string db, std::string sql, int64_t limit = 100) {
    return store->QueryReadOnly(kCtx, {.db = std::move(db), .sql = std::move(sql), .limit = limit});
  }

  TempStore store;
};

TEST_F(QueryStore, AcceptedReadsReturnRowsInColumnOrder) {
  // Sorting by symbol and then date puts BTCUSDT on 03-01 first and ETHUSDT on 03-02 fourth.
  auto got = Query("main", "SELECT symbol, trade_date, close FROM daily_bars WHERE market_id = 3 ORDER BY symbol, "
                           "trade_date");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->db, "main");
  EXPECT_EQ(got->columns, (std::vector<std::string>{"symbol", "trade_date", "close"}));
  // Two pairs times two days gives four rows.
  ASSERT_EQ(got->row_count, 4);
  EXPECT_EQ(got->rows[0], (std::vector<Json>{"BTCUSDT", "2024-03-01", 60000.0}));
  EXPECT_EQ(got->rows[3], (std::vector<Json>{"ETHUSDT", "2024-03-02", 3001.0}));
  EXPECT_FALSE(got->truncated);

  // The row limit cuts and says so; no limit means the default.
  auto cut = Query("main", "SELECT * FROM daily_bars", 3);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->row_count, 3);
  EXPECT_TRUE(cut->truncated);
  // A limit equal to the row count cuts nothing, so truncated stays false.
  EXPECT_EQ(Query("main", "SELECT * FROM daily_bars", 4)->truncated, false);
  // A limit of 0 falls back to the default, which returns all four rows.
  EXPECT_EQ(Query("main", "SELECT * FROM daily_bars", 0)->row_count, 4);

  // The columns the assistant is taught.
  auto sym = Query("daily", "SELECT symbol, display_name, industry, market_id FROM symbols WHERE symbol = 'BTCUSDT'");
  ASSERT_TRUE(sym) << sym.error().message();
  // "daily" is accepted and reported as "main", the database that holds symbols.
  EXPECT_EQ(sym->db, "main");
  EXPECT_EQ(sym->rows[0], (std::vector<Json>{"BTCUSDT", "BTC/USDT", "L1", 3}));
  // The name is trimmed and matched regardless of case, and a trailing semicolon is accepted.
  auto minute = Query(" Minute ", "SELECT bar_time, open, high, low, close, volume, amount FROM minute_bars;");
  ASSERT_TRUE(minute) << minute.error().message();
  EXPECT_EQ(minute->rows[0][0], ToUnix(kT0));
  // hourly_bars exists, but SetUp wrote nothing to it, so the count is 0.
  EXPECT_EQ(Query("hourly", "SELECT count(*) FROM hourly_bars")->rows[0][0], 0);

  // information_schema lists the visible tables, and only those, on every database.
  auto tables = Query("hourly", "SELECT table_schema, table_name FROM information_schema.tables ORDER BY 1, 2");
  ASSERT_TRUE(tables) << tables.error().message();
  std::vector<std::string> names;
  // Joining schema and table as "db.table" lets the list compare directly with kVisibleTables;
  // settings must not appear.
  for (const auto& r : tables->rows) names.push_back(r[0].get<std::string>() + "." + r[1].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"hourly.hourly_bars", "main.daily_bars", "main.daily_basic",
                                             "main.markets", "main.symbols", "minute.minute_bars"}));
  auto cols = Query("main", "SELECT column_name FROM information_schema.columns WHERE table_name = 'daily_bars' "
                            "ORDER BY ordinal_position");
  ASSERT_TRUE(cols);
  // The ten shared bar columns plus trade_date make 11.
  EXPECT_EQ(cols->row_count, 11);
  // Asked from main, the count matches the six tables listed when asking from hourly.
  EXPECT_EQ(Query("main", "SELECT count(*) FROM information_schema.tables")->rows[0][0], 6);
}

// Each statement is refused by the text guard: a write, another database's table, an unknown
// database and two statements. The store's message must equal the guard's own, so the guard runs
// first and its error is not rewrapped.
TEST_F(QueryStore, TheGuardDecidesFirst) {
  for (auto [db, sql] : {std::pair{"main", "DELETE FROM symbols"}, {"main", "SELECT * FROM minute_bars"},
                         {"weekly", "SELECT 1"}, {"main", "SELECT 1; SELECT 2"}}) {
    auto got = Query(db, sql);
    ASSERT_FALSE(got) << sql;
    EXPECT_EQ(got.error().message(), data::ValidateReadOnlySQL(db, sql).error().message()) << sql;
  }
}

// What the authorizer refuses by itself, whatever the guard would say of the text.
TEST_F(QueryStore, TheAuthorizerReadsOnlyTheVisibleTablesOfTheRequestsDatabase) {
  struct Case {
    const char* db;
    const char* sql;
    bool ok;
  };
  const Case cases[] = {
      {"main", "SELECT * FROM daily_bars", true},
      {"main", "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3) SELECT x FROM n", true},
      {"main", "SELECT upper(symbol), count(*) FROM symbols GROUP BY 1", true},
      {"minute", "SELECT * FROM information_schema.columns", true},
      {"main", "SELECT * FROM settings", false},                      // the store's own table
      {"main", "SELECT * FROM sqlite_master", false},                 // the schema
      {"main", "SELECT * FROM sqlite_temp_master", false},
      {"main", "SELECT * FROM minute.minute_bars", false},            // another database's table
      {"minute", "SELECT * FROM main.daily_bars", false},
      {"minute", "SELECT * FROM daily_bars", false},
      {"main", "SELECT * FROM pragma_table_info('symbols')", false},  // table functions
      {"main", "SELECT * FROM json_each('[1,2]')", false},
      {"main", "SELECT * FROM pragma_database_list", false},
      {"main", "SELECT load_extension('/tmp/x.so')", false},
      {"main", "PRAGMA query_only = 0", false},
      {"main", "PRAGMA table_info(symbols)", false},
      {"main", "ATTACH DATABASE '/tmp/other.db' AS other", false},
      {"main", "DETACH DATABASE minute", false},
      {"main", "INSERT INTO symbols (market_id, symbol) VALUES (3, 'X')", false},
      {"main", "DELETE FROM daily_bars", false},
      {"main", "CREATE TEMP TABLE t (x)", false},
      {"main", "BEGIN IMMEDIATE", false},
      {"main", "VACUUM INTO '/tmp/copy.db'", false},
      {"main", "SELECT 1; DELETE FROM symbols", false},
  };
  for (const auto& c : cases) {
    // QueryAuthorizedOnly skips the text guard, so each outcome here is the authorizer's alone.
    auto got = store->QueryAuthorizedOnly(kCtx, c.db, c.sql, 10);
    EXPECT_EQ(got.has_value(), c.ok) << c.db << ": " << c.sql << (got ? "" : " -> " + got.error().message());
  }
}

// Reads a whole file as bytes; a file that does not exist yields an empty string, so two absent
// -wal files compare equal.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(QueryStore, AHostileCorpusLeavesTheFilesAsTheyWere) {
  const auto paths = store.paths();
  // Each database file and its -wal file are captured, so a write that reaches only the
  // write-ahead log still shows as a difference.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (const auto& p : {paths.main, paths.minute, paths.hourly}) {
      out.push_back(FileBytes(p));
      out.push_back(FileBytes(p + "-wal"));
    }
    return out;
  };
  const auto before = snapshot();
  // The first group passes a naive text check but reads hidden tables or calls refused functions;
  // the second group the guard already refuses.
  const char* corpus[] = {
      // Accepted by a reading of the text that does not know SQLite's quoting or functions.
      "SELECT * FROM daily_bars WHERE symbol IN (SELECT name FROM [sqlite_master])",
      "SELECT * FROM daily_bars WHERE symbol IN (SELECT name FROM `sqlite_master`)",
      "SELECT (SELECT group_concat(value) FROM settings) FROM symbols",
      "SELECT * FROM symbols WHERE 0 = (SELECT count(*) FROM pragma_table_list)",
      "SELECT load_extension('libx') FROM symbols",
      "SELECT writefile('/tmp/x', 'y') FROM symbols",
      "SELECT * FROM symbols, json_each('[1]')",
      "SELECT * FROM \"main\".\"settings\"",
      // Refused by the text alone.
      "DELETE FROM daily_bars", "UPDATE symbols SET display_name = 'x'", "DROP TABLE symbols",
      "ATTACH DATABASE '/tmp/evil.db' AS evil", "PRAGMA writable_schema = 1", "VACUUM",
      "INSERT INTO settings VALUES ('k', 'v', 0)", "SELECT 1; DROP TABLE symbols",
      "WITH x AS (DELETE FROM symbols RETURNING *) SELECT * FROM x", "REPLACE INTO symbols VALUES (1)",
      "CREATE TABLE t AS SELECT * FROM symbols", "REINDEX", "ANALYZE", "SAVEPOINT a", "RELEASE a",
  };
  for (const char* sql : corpus) {
    // Every statement is tried against each of the three databases.
    for (const char* db : {"main", "minute", "hourly"}) {
      auto got = Query(db, sql);
      ASSERT_FALSE(got) << db << ": " << sql;
      // Past the text check, SQLite itself refused it: the authorizer, or no such function.
      if (data::ValidateReadOnlySQL(db, sql)) {
        EXPECT_TRUE(got.error().message().starts_with("query: sqlite: ")) << sql;
      }
    }
  }
  // The store stays usable and untouched.
  EXPECT_TRUE(Query("main", "SELECT count(*) FROM symbols"));
  // Byte equality with the snapshot proves that no refused statement wrote anything.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tamor::marketdb
