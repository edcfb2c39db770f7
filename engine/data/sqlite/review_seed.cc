// The nine built-in review modules and the start-up step that keeps them current.
//
// The queries run on the market database, whose dialect is DuckDB's, over "daily_bars" and
// "symbols". A-share limit-up prices are not stored, so a limit-up day is approximated from the
// previous close: ret = close / prev_close - 1 reaching the board's limit threshold.
#include <fmt/format.h>

#include <array>

#include "engine/data/sqlite/review.h"
#include "engine/data/sqlite/upkeep.h"

namespace tamor::sqlite {

namespace {

constexpr std::string_view kReviewDay = "CAST('{{trade_date}}' AS DATE)";

// The price-limit threshold of a row of "daily": ChiNext and STAR 20 %, Beijing 30 %, ST 5 %,
// else the main board's 10 %, each a little below the limit so that rounded closes still count.
constexpr std::string_view kLimitExpr =
    "CASE WHEN d.symbol LIKE '688%' OR d.symbol LIKE '300%' OR d.symbol LIKE '301%' THEN 0.198 "
    "WHEN d.symbol LIKE '%.BJ' THEN 0.298 "
    "WHEN s.display_name LIKE '%ST%' OR s.display_name LIKE '%st%' THEN 0.048 "
    "ELSE 0.098 END";

// "daily": the stocks' rows of the last `days` calendar days up to the review day, with the
// previous close inside that window (the window's first row of a symbol has none).
std::string ReviewDailyCTE(std::string_view lim, int days) {
  return fmt::format(
      "WITH daily AS (\n"
      "  SELECT d.symbol, d.trade_date, d.high, d.close, d.amount,\n"
      "         LAG(d.close) OVER (PARTITION BY d.symbol ORDER BY d.trade_date) AS prev_close,\n"
      "         s.display_name, s.industry,\n"
      "         {0} AS lim\n"
      "  FROM daily_bars d\n"
      "  JOIN symbols s ON s.market_id = d.market_id AND s.symbol = d.symbol\n"
      "  WHERE d.market_id = 1 AND s.asset_type = 'stock'\n"
      "    AND d.trade_date BETWEEN {1} - {2} AND {1}\n"
      ")",
      lim, kReviewDay, days);
}

// After "daily": the limit-up streak of each row. g counts the days that were not limit-up, so a
// run of limit-up days shares its g with the day before it; boards numbers the run's days 1, 2, ...
constexpr std::string_view kStreakCTEs =
    ",\n"
    "flagged AS (\n"
    "  SELECT *, CASE WHEN prev_close > 0 AND close / prev_close - 1 >= lim THEN 1 ELSE 0 END AS is_up\n"
    "  FROM daily\n"
    "),\n"
    "grouped AS (\n"
    "  SELECT *, SUM(1 - is_up) OVER (PARTITION BY symbol ORDER BY trade_date\n"
    "                                 ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS g\n"
    "  FROM flagged\n"
    "),\n"
    "streak AS (\n"
    "  SELECT *, CASE WHEN is_up = 1 THEN SUM(is_up) OVER (PARTITION BY symbol, g ORDER BY trade_date\n"
    "                                                      ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)\n"
    "                 ELSE 0 END AS boards\n"
    "  FROM grouped\n"
    ")";

std::string Daily(int days) { return ReviewDailyCTE(kLimitExpr, days); }
std::string WithStreak(int days) { return Daily(days) + std::string(kStreakCTEs); }
std::string OnReviewDay() { return fmt::format("trade_date = {}", kReviewDay); }

std::string LimitUpSQL() {
  return Daily(20) +
         fmt::format(
             "\nSELECT\n"
             "  COUNT(CASE WHEN prev_close > 0 AND close / prev_close - 1 >= lim THEN 1 END) AS \"涨停家数\",\n"
             "  COUNT(CASE WHEN prev_close > 0 AND close / prev_close - 1 >= 0.198 THEN 1 END) AS \"二十cm涨停\",\n"
             "  COUNT(CASE WHEN prev_close > 0 AND close / prev_close - 1 <= -lim THEN 1 END) AS \"跌停家数\"\n"
             "FROM daily\n"
             "WHERE {}",
             OnReviewDay());
}

std::string StreakSummarySQL() {
  return WithStreak(60) +
         fmt::format(
             "\nSELECT\n"
             "  COUNT(CASE WHEN boards >= 2 THEN 1 END) AS \"连板家数\",\n"
             "  COALESCE(MAX(boards), 0) AS \"最高连板\",\n"
             "  ROUND(100.0 * COUNT(CASE WHEN boards >= 2 THEN 1 END) / NULLIF(COUNT(*), 0), 1) AS \"连板率\"\n"
             "FROM streak\n"
             "WHERE {} AND is_up = 1",
             OnReviewDay());
}

std::string BrokenBoardSQL() {
  return Daily(20) +
         fmt::format(
             ",\n"
             "touched AS (\n"
             "  SELECT CASE WHEN prev_close > 0 AND high / prev_close - 1 >= lim THEN 1 ELSE 0 END AS touch_up,\n"
             "         CASE WHEN prev_close > 0 AND close / prev_close - 1 >= lim THEN 1 ELSE 0 END AS close_up\n"
             "  FROM daily\n"
             "  WHERE {}\n"
             ")\n"
             "SELECT\n"
             "  COUNT(CASE WHEN touch_up = 1 AND close_up = 0 THEN 1 END) AS \"炸板家数\",\n"
             "  COUNT(CASE WHEN touch_up = 1 THEN 1 END) AS \"触及涨停\",\n"
             "  ROUND(100.0 * COUNT(CASE WHEN touch_up = 1 AND close_up = 0 THEN 1 END)\n"
             "        / NULLIF(COUNT(CASE WHEN touch_up = 1 THEN 1 END), 0), 1) AS \"炸板率\"\n"
             "FROM touched",
             OnReviewDay());
}

std::string LimitUpListSQL() {
  return WithStreak(60) + fmt::format(
                              "\nSELECT\n"
                              "  symbol AS \"代码\",\n"
                              "  display_name AS \"名称\",\n"
                              "  ROUND((close / prev_close - 1) * 100, 2) AS \"涨跌幅\",\n"
                              "  boards AS \"连板\",\n"
                              "  COALESCE(industry, '') AS \"行业\"\n"
                              "FROM streak\n"
                              "WHERE {} AND is_up = 1\n"
                              "ORDER BY \"连板\" DESC, \"涨跌幅\" DESC\n"
                              "LIMIT 80",
                              OnReviewDay());
}

std::string LimitUpIndustrySQL() {
  return Daily(20) + fmt::format(
                         "\nSELECT\n"
                         "  COALESCE(NULLIF(industry, ''), '未分类') AS \"行业\",\n"
                         "  COUNT(*) AS \"家数\"\n"
                         "FROM daily\n"
                         "WHERE {} AND prev_close > 0 AND close / prev_close - 1 >= lim\n"
                         "GROUP BY COALESCE(NULLIF(industry, ''), '未分类')\n"
                         "ORDER BY \"家数\" DESC\n"
                         "LIMIT 20",
                         OnReviewDay());
}

std::string PullbackSQL() {
  return Daily(20) + fmt::format(
                         ",\n"
                         "day_rows AS (\n"
                         "  SELECT symbol, display_name, industry, close / prev_close - 1 AS ret\n"
                         "  FROM daily\n"
                         "  WHERE trade_date = {0} AND prev_close > 0\n"
                         "),\n"
                         "earlier_rows AS (\n"
                         "  SELECT symbol, MAX(close / prev_close - 1) AS max_ret\n"
                         "  FROM daily\n"
                         "  WHERE trade_date < {0} AND prev_close > 0\n"
                         "  GROUP BY symbol\n"
                         ")\n"
                         "SELECT\n"
                         "  t.symbol AS \"代码\",\n"
                         "  t.display_name AS \"名称\",\n"
                         "  ROUND(t.ret * 100, 2) AS \"今日涨跌幅\",\n"
                         "  ROUND(e.max_ret * 100, 2) AS \"近十日最大单日涨幅\",\n"
                         "  COALESCE(t.industry, '') AS \"行业\"\n"
                         "FROM day_rows t\n"
                         "JOIN earlier_rows e ON e.symbol = t.symbol\n"
                         "WHERE t.ret <= -0.10 AND e.max_ret >= 0.08\n"
                         "ORDER BY t.ret ASC\n"
                         "LIMIT 50",
                         kReviewDay);
}

std::string BreadthSQL() {
  return Daily(20) + fmt::format(
                         "\nSELECT\n"
                         "  COUNT(CASE WHEN close > prev_close THEN 1 END) AS \"上涨家数\",\n"
                         "  COUNT(CASE WHEN close < prev_close THEN 1 END) AS \"下跌家数\",\n"
                         "  COUNT(CASE WHEN close = prev_close THEN 1 END) AS \"平盘家数\",\n"
                         "  ROUND(MEDIAN(close / prev_close - 1) * 100, 2) AS \"中位数涨跌幅\"\n"
                         "FROM daily\n"
                         "WHERE {} AND prev_close > 0",
                         OnReviewDay());
}

std::string IndexesSQL() {
  return fmt::format(
      "WITH idx AS (\n"
      "  SELECT symbol, trade_date, close, amount,\n"
      "         LAG(close) OVER (PARTITION BY symbol ORDER BY trade_date) AS prev_close\n"
      "  FROM daily_bars\n"
      "  WHERE market_id = 1 AND symbol IN ('000001.SH', '399001.SZ', '399006.SZ')\n"
      "    AND trade_date BETWEEN {0} - 20 AND {0}\n"
      ")\n"
      "SELECT\n"
      "  CASE symbol WHEN '000001.SH' THEN '上证指数' WHEN '399001.SZ' THEN '深证成指' ELSE '创业板指' END AS "
      "\"指数\",\n"
      "  CAST(trade_date AS VARCHAR) AS \"日期\",\n"
      "  ROUND(close, 2) AS \"收盘\",\n"
      "  CASE WHEN prev_close > 0 THEN ROUND((close / prev_close - 1) * 100, 2) END AS \"涨跌幅\",\n"
      "  ROUND(amount / 100000000.0, 1) AS \"成交额亿\"\n"
      "FROM idx\n"
      "WHERE trade_date = {0}\n"
      "ORDER BY CASE symbol WHEN '000001.SH' THEN 1 WHEN '399001.SZ' THEN 2 ELSE 3 END",
      kReviewDay);
}

// The representative's name and industry come from the same row: arg_max skips NULL values, so
// they are made non-NULL first.
std::string StreakTiersSQL() {
  return WithStreak(60) + fmt::format(
                              "\nSELECT\n"
                              "  boards AS \"连板\",\n"
                              "  COUNT(*) AS \"家数\",\n"
                              "  arg_max(COALESCE(display_name, ''), amount) AS \"代表\",\n"
                              "  arg_max(COALESCE(industry, ''), amount) AS \"行业\"\n"
                              "FROM streak\n"
                              "WHERE {} AND boards >= 1\n"
                              "GROUP BY boards\n"
                              "ORDER BY boards DESC",
                              OnReviewDay());
}

struct Seed {
  std::string_view title;
  std::string_view note;
  std::string (*sql)();
  std::string_view viz;
  int64_t col, row, w, h, sort;
  bool on_new_default;  // placed on the default dashboard of a new file
};

constexpr std::array<Seed, 9> kSeeds = {{
    {"涨停 / 跌停", "用昨收推涨跌幅近似。主板约 9.8%，创业/科创约 19.8%。不是精确涨停价。", LimitUpSQL, "kpi", 0, 0, 4,
     1, 10, true},
    {"连板与最高板", "连续涨停天数。二板及以上计入连板家数；最高连板含今日所有涨停。", StreakSummarySQL, "kpi", 4, 0, 4,
     1, 20, true},
    {"炸板率", "当日最高触及涨停、收盘未封住记为炸板。炸板率 = 炸板 / 触及涨停。", BrokenBoardSQL, "kpi", 8, 0, 4, 1,
     30, true},
    {"涨停名单", "当日近似涨停标的，按连板天数排序。涨跌幅用昨收推算。", LimitUpListSQL, "table", 0, 1, 6, 2, 60,
     false},
    {"涨停行业", "按 symbols.industry（申万式行业）统计，不是概念题材。", LimitUpIndustrySQL, "pie", 6, 1, 6, 2, 80,
     false},
    {"回头波 10%", "近十日曾有单日大涨（≥8%），今日跌幅超过 10%。", PullbackSQL, "table", 0, 3, 12, 2, 90, false},
    {"市场宽度", "全市场上涨、下跌、平盘家数，以及当日涨跌幅中位数。不含指数。", BreadthSQL, "kpi", 0, 1, 12, 1, 40,
     true},
    {"三大指数", "上证、深成、创业板，和今日战报同一份 daily_bars。", IndexesSQL, "table", 0, 2, 12, 2, 50, true},
    {"连板分层", "按连板天数汇总家数，代表取该层成交额最大的一只。题材用行业字段，不是概念板块。", StreakTiersSQL,
     "table", 0, 5, 6, 2, 70, false},
}};

// Earlier versions stored this module narrower than its table needs.
constexpr std::string_view kFullWidthTitle = "回头波 10%";

data::ReviewModule SeedModule(const Seed& s) {
  return data::ReviewModule{.title = std::string(s.title),
                            .note = std::string(s.note),
                            .sql_text = s.sql(),
                            .viz = std::string(s.viz),
                            .col = s.col,
                            .row = s.row,
                            .w = s.w,
                            .h = s.h,
                            .builtin = true,
                            .hidden = false,
                            .sort = s.sort};
}

// The default dashboard's id, creating "市场情绪" when there is no dashboard; modules without a
// dashboard join it.
Result<int64_t> EnsureDefaultDashboard(Conn& c, const Context& ctx) {
  int64_t id = 0;
  if (Result<int64_t> found = DefaultReviewDashboardID(c, ctx); found) {
    id = *found;
  } else if (!found.error().Is(kErrCodeNoRows)) {
    return Fail(found.error());
  }
  if (id <= 0) {
    TAMOR_ASSIGN(id, CreateReviewDashboard(c, ctx, kDefaultReviewDashboardName, kDefaultReviewDashboardSort));
  }
  // Best effort: a module left without a dashboard only stays out of sight.
  (void)c.Run(ctx, "UPDATE review_modules SET dashboard_id = ?1 WHERE dashboard_id IS NULL OR dashboard_id = 0", {id});
  return id;
}

// Refreshes the note, query and visualisation of every built-in module found by its title and
// leaves the user's layout of it alone. A new file's default dashboard (one with no modules at
// all) gets the built-ins meant for it; the others are reached through the library.
Status SeedBuiltinReviewModules(Conn& c, const Context& ctx) {
  TAMOR_ASSIGN(const int64_t dashboard, DefaultReviewDashboardID(c, ctx));
  TAMOR_ASSIGN(const int64_t existing, CountReviewModules(c, ctx, dashboard));
  const int64_t now = ToUnix(c.Now());
  for (const Seed& s : kSeeds) {
    const std::string sql = s.sql();
    TAMOR_ASSIGN(auto found,
                 c.QueryOne(ctx, "SELECT id FROM review_modules WHERE builtin = 1 AND title = ?1 ORDER BY id",
                            {s.title}, [](const Row& r) { return r.Int(0); }));
    if (found && *found > 0) {
      TAMOR_TRY(c.Run(ctx,
                      "UPDATE review_modules SET note = ?1, sql_text = ?2, viz = ?3, updated_at = ?4 WHERE id = ?5",
                      {s.note, sql, s.viz, now, *found}));
      continue;
    }
    if (existing != 0 || !s.on_new_default) continue;
    data::ReviewModule m = SeedModule(s);
    m.dashboard_id = dashboard;
    m.created_at = m.updated_at = now;
    TAMOR_TRY(CreateReviewModule(c, ctx, m));
  }
  (void)c.Run(ctx, "UPDATE review_modules SET w = 12 WHERE builtin = 1 AND title = ?1 AND w < 12", {kFullWidthTitle});
  return Ok();
}

}  // namespace

std::vector<data::ReviewModule> ReviewLibrarySeeds() {
  std::vector<data::ReviewModule> out;
  out.reserve(kSeeds.size());
  for (const Seed& s : kSeeds) out.push_back(SeedModule(s));
  return out;
}

Status EnsureReviewDefaults(Conn& c, const Context& ctx) {
  TAMOR_TRY(EnsureDefaultDashboard(c, ctx));
  return SeedBuiltinReviewModules(c, ctx);
}

}  // namespace tamor::sqlite
