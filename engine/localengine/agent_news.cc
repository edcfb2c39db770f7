/*
 * Implements the assistant's read-only market tools on agentRuntime: a quote look-up with a
 * summary of the price range, a statistics query and a news fetch. Both SQL tools go through
 * execReadOnly. It runs a statement on the engine's market store when the turn's market is not 1
 * and the store offers read-only queries; otherwise it posts the statement to the remote engine
 * service's query route. Statements are built by formatting cleaned user text into quoted
 * literals, so each text value passes through SQLText, and each LIKE pattern through
 * ContainsPattern, first. Only queryStats records its answer in the turn's scratch; getQuote and
 * getNews leave the scratch alone.
 */
#include "engine/localengine/agent_news.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/prompts.h"
#include "engine/ai/agent/text.h"
#include "engine/ai/sdl_check.h"
#include "engine/common/gofmt.h"
#include "engine/common/strings.h"
#include "engine/data/market_store.h"
#include "engine/data/sql_lexer.h"
#include "engine/data/sql_readonly.h"
#include "engine/localengine/agent_runtime.h"
#include "engine/localengine/agent_tools.h"
#include "engine/localengine/engine.h"
#include "engine/news/news.h"
#include "engine/remote/request.h"

namespace tamor::localengine {

namespace agent = ai::agent;
using ai::agent::ToolContext;

namespace {

// Marks where queryStats binds the latest review trade date; a statement without it triggers no
// date query at all.
constexpr std::string_view kPlaceholder = "{{trade_date}}";
// The review date is read from market 1's bars that have volume, whatever market the turn is on.
// The CAST makes the cell text, so latestReviewTradeDate can cut its first ten characters.
constexpr std::string_view kLatestTradeDateSQL =
    "SELECT CAST(MAX(trade_date) AS VARCHAR) AS trade_date FROM daily_bars WHERE market_id = 1 AND volume>0";

// A value for a statement's quoted text.
std::string SQLText(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    // Each single quote is doubled so the text cannot close the literal: O'Neil becomes O''Neil.
    if (c == '\'') out += '\'';
  }
  return out;
}

// A LIKE pattern that contains s literally, for "ESCAPE '!'".
std::string ContainsPattern(std::string_view s) {
  std::string out = "%";
  for (char c : s) {
    // '!' is the escape character named by the statements' ESCAPE '!' clause. Prefixing it to '!',
    // '%' and '_' makes them match only themselves: a_b becomes %a!_b%, which does not match aXb.
    if (c == '!' || c == '%' || c == '_') out += '!';
    out += c;
  }
  out += '%';
  // The pattern is quote-doubled as well, since it also sits inside a quoted literal.
  return SQLText(out);
}

std::string CellText(const std::vector<Json>& row, size_t i) {
  // An index past the row's end or a cell that is not text gives "" instead of throwing, so a
  // numeric industry cell reads as empty.
  return i < row.size() && row[i].is_string() ? row[i].get<std::string>() : std::string();
}

}  // namespace

// ---- The read-only road ---------------------------------------------------------------------------

Result<data::SQLExecResult> agentRuntime::remoteQuery(const Context& ctx, std::string_view db, std::string_view sql,
                                                      int64_t limit) {
  OJson body = OJson::object();
  body["db"] = db;
  body["sql"] = sql;
  body["limit"] = limit;
  TAMOR_ASSIGN(std::string reply, remoteJSON(ctx, "POST", "/api/v2/market/query", &body));
  TAMOR_ASSIGN(RemoteEnvelope e, DecodeRemoteEnvelope(reply));
  // A non-zero envelope code is a refusal by the service and ends the query before any data is
  // decoded.
  if (e.code != 0) return Fail(RemoteRefusal(e, fmt::format("code {}", e.code)));
  data::SQLExecResult res;
  // A reply whose data does not read as a SQL result is reported as a bad response, not as an
  // empty result.
  if (auto st = FromJson(e.data, res); !st) return Fail(remote::BadResponse(st.error()));
  return res;
}

Result<data::SQLExecResult> agentRuntime::execReadOnly(const Context& ctx, std::string_view db, std::string_view sql,
                                                       int64_t limit) {
  // Market 1 always goes to the service, even when a local store exists. Any other market uses the
  // store only when the store can be viewed as a read-only querier; otherwise it falls back to the
  // service.
  data::SQLReadQuerier* querier = MarketID() != 1 ? data::AsSQLReadQuerier(engine_.MarketDB()) : nullptr;
  if (!querier) return remoteQuery(ctx, db, sql, limit);
  // The local road validates the statement before running it, so a DELETE fails here without
  // reaching the store.
  TAMOR_TRY(data::ValidateReadOnlySQL(db, sql));
  return querier->QueryReadOnly(ctx, {.db = std::string(db), .sql = std::string(sql), .limit = limit});
}

// ---- Quotes ---------------------------------------------------------------------------------------

std::string sanitizeLookup(std::string_view query) {
  // Runs of anything other than letters, decimal digits of any script, blanks, '.', '/', '_' and
  // '-' are removed, so punctuation and quotes never reach the SQL literals.
  static const RE2 kDropped(R"([^\p{L}\p{Nd} ./_-]+)");
  query = TrimSpace(query);
  // Invalid bytes go first: the pattern works on whole characters.
  std::string valid;
  for (size_t i = 0; i < query.size();) {
    const data::sql::Rune r = data::sql::DecodeRune(query, i);
    // A byte that does not start a valid UTF-8 sequence decodes as a one-byte rune error and is
    // skipped; every other character is copied whole.
    if (!(r.cp == data::sql::kRuneError && r.len == 1)) valid.append(query.substr(i, r.len));
    i += r.len;
  }
  RE2::GlobalReplace(&valid, kDropped, "");
  // Trimmed again because removed characters can leave blanks at the ends: "  贵州茅台！ " becomes
  // "贵州茅台".
  return std::string(TrimSpace(valid));
}

std::string guessAshareSymbol(std::string_view cleaned) {
  const std::string code = ToUpperASCII(TrimSpace(cleaned));
  // Only six-character text that starts with an ASCII digit and holds no '.' or '/' counts as a
  // bare code. 688256.sh is already suffixed and comes back only upper-cased, and a fullwidth
  // first digit fails the ASCII check.
  if (agent::RuneCount(code) != 6 || code.find_first_of("./") != std::string::npos || code[0] < '0' ||
      code[0] > '9') {
    return code;
  }
  // A first digit of 5, 6 or 9 gets .SH and any other digit gets .SZ: 600519 becomes 600519.SH and
  // 300750 becomes 300750.SZ.
  return code + (code[0] == '5' || code[0] == '6' || code[0] == '9' ? ".SH" : ".SZ");
}

double asFloat(const Json& cell) {
  if (cell.is_number()) return cell.get<double>();
  if (!cell.is_string()) return 0;
  const std::string& s = cell.get_ref<const std::string&>();
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must parse to a finite number, so "12元" gives 0 while "1e3" gives 1000.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

Result<std::string> agentRuntime::getQuote(const ToolContext& ctx, std::string_view args_text) {
  const Json args = DecodeToolArgs(args_text);
  const std::string cleaned = sanitizeLookup(ArgText(args, "query"));
  // An argument text that is not an object, or a query that cleans to nothing, ends here before
  // any statement runs.
  if (cleaned.empty()) return Fail("query required, e.g. 寒武纪 or 688256.SH");
  const std::string code = guessAshareSymbol(cleaned);
  const int64_t market = MarketID();

  // Matches either exact spelling (the guessed code or the cleaned text), or any display name or
  // symbol that contains the cleaned text; at most five rows come back.
  const std::string lookup = fmt::format(
      "SELECT symbol, display_name, industry FROM symbols WHERE market_id = {} AND (symbol = '{}' OR symbol = '{}' "
      "OR display_name LIKE '{}' ESCAPE '!' OR symbol LIKE '{}' ESCAPE '!') LIMIT 5",
      market, SQLText(code), SQLText(cleaned), ContainsPattern(cleaned), ContainsPattern(cleaned));
  auto found = execReadOnly(ctx, "main", lookup, 5);
  if (!found) return WrapErr(found.error(), "查找标的失败");
  if (found->rows.empty()) return Fail(fmt::format("未找到标的 {}，请改用代码如 688256.SH", Quote(cleaned)));

  // The first row is the fallback pick. A row whose symbol equals the guessed code or the cleaned
  // text ignoring ASCII case, or whose name equals the cleaned text, wins instead, so 600519
  // prefers 600519.sh over 600519.XX.
  const std::vector<Json>* pick = &found->rows.front();
  for (const auto& row : found->rows) {
    const std::string sym = CellText(row, 0);
    if (EqualFoldASCII(sym, code) || EqualFoldASCII(sym, cleaned) || CellText(row, 1) == cleaned) {
      pick = &row;
      break;
    }
  }
  // The symbol keeps the chosen row's own spelling, and the bars statement uses that spelling.
  const std::string symbol = CellText(*pick, 0);
  const std::string name = CellText(*pick, 1);
  const std::string industry = CellText(*pick, 2);

  int64_t days = 0;
  ReadArg(args, "days", days);
  // An absent or non-positive days argument becomes 20, and anything above 60 is capped at 60; the
  // same number is the row limit passed to the road.
  if (days < 1) days = 20;
  if (days > 60) days = 60;
  // Newest bars come first so that LIMIT keeps the most recent days; the loop below reverses them
  // to oldest first.
  const std::string bars_sql = fmt::format(
      "SELECT CAST(trade_date AS VARCHAR) AS trade_date, open, high, low, close, volume, amount FROM daily_bars "
      "WHERE market_id = {} AND symbol = '{}' ORDER BY trade_date DESC LIMIT {}",
      market, SQLText(symbol), days);
  auto rows = execReadOnly(ctx, "main", bars_sql, days);
  if (!rows) return WrapErr(rows.error(), "读取日线失败");
  if (rows->rows.empty()) return Fail(fmt::format("找到 {}（{}）但没有日线数据", name, symbol));

  struct Bar {
    std::string date;
    double open, high, low, close, volume, amount;
  };
  std::vector<Bar> bars;
  for (auto it = rows->rows.rbegin(); it != rows->rows.rend(); ++it) {
    const std::vector<Json>& r = *it;
    // A missing cell reads as 0, and a text cell is parsed by asFloat.
    auto num = [&](size_t i) { return i < r.size() ? asFloat(r[i]) : 0.0; };
    bars.push_back({r.empty() ? std::string() : ai::PlainValueText(r[0]), num(1), num(2), num(3), num(4), num(5),
                    num(6)});
  }
  const Bar& first = bars.front();
  const Bar& last = bars.back();
  // The high starts from the first bar and the low from the last. A running low of 0 is replaced
  // by the next bar's low, so a zero starting value is not kept.
  double high = first.high;
  double low = last.low;
  for (const Bar& b : bars) {
    high = std::max(high, b.high);
    if (b.low < low || low == 0) low = b.low;
  }
  // Percent change from the first close to the last, rounded to one decimal. Closes 10 to 10.5
  // give round(50)/10 = 5.0, and 11 to 10.5 give round(-45.45)/10 = -4.5; a zero first close gives
  // 0.
  const double change = first.close == 0 ? 0 : std::round((last.close - first.close) / first.close * 1000) / 10;

  OJson bar_rows = OJson::array();
  for (const Bar& b : bars) {
    bar_rows.push_back(OJson{{"date", b.date}, {"open", b.open},     {"high", b.high},    {"low", b.low},
                             {"close", b.close}, {"volume", b.volume}, {"amount", b.amount}});
  }
  OJson out = OJson::object();
  out["bars"] = std::move(bar_rows);
  out["change_pct"] = change;
  out["days"] = bars.size();
  out["first_close"] = first.close;
  out["from"] = first.date;
  out["high"] = high;
  out["hint"] = kQuoteHint;
  out["industry"] = industry;
  out["last_close"] = last.close;
  out["low"] = low;
  out["name"] = name;
  out["ok"] = true;
  out["symbol"] = symbol;
  out["to"] = last.date;
  return agent::CompactJSON(out, kCutQuote);
}

// ---- Statistics -----------------------------------------------------------------------------------

std::string agentRuntime::latestReviewTradeDate(const Context& ctx) {
  // A failed query, an empty result or an empty first row falls through to the calendar fallback
  // instead of failing the tool.
  if (auto res = execReadOnly(ctx, "main", kLatestTradeDateSQL, 1); res && !res->rows.empty() &&
                                                                         !res->rows.front().empty()) {
    const std::string text(TrimSpace(ai::PlainValueText(res->rows.front().front())));
    // Text of ten or more characters keeps only its first ten, so a timestamp reduces to its date
    // part. Shorter text, such as an unpadded date, falls through to the fallback.
    if (text.size() > 9) return text.substr(0, 10);
  }
  using namespace std::chrono;
  // Fallback: take the local calendar day of WallNow, step back one day, then step back past
  // Saturday and Sunday. Monday and Sunday both give the previous Friday, and Thursday gives
  // Wednesday.
  sys_days day{floor<days>(TimeZone::Local().ToLocal(WallNow())).time_since_epoch()};
  day -= days(1);
  while (weekday(day) == Saturday || weekday(day) == Sunday) day -= days(1);
  return UTCDateKey(SysSeconds(day));
}

Json statsAnswer(const data::SQLExecResult& res, std::string_view stmt) {
  Json rows = Json::array();
  for (const auto& r : res.rows) rows.push_back(Json(r));
  Json out{{"columns", res.columns}, {"db", res.db},   {"kind", res.kind}, {"elapsed_ms", res.elapsed_ms},
           {"row_count", res.row_count}, {"rows", std::move(rows)}, {"sql", stmt}};
  // "truncated" appears only when it is set, and "title" only when IsPublishableStats accepts the
  // column names, so callers test whether the key is present.
  if (res.truncated) out["truncated"] = true;
  if (agent::IsPublishableStats(res.columns)) out["title"] = "统计表";
  return out;
}

Result<std::string> agentRuntime::queryStats(const ToolContext& ctx, std::string_view args_text) {
  const Json args = DecodeToolArgs(args_text);
  std::string stmt(TrimSpace(ArgText(args, "sql")));
  while (!stmt.empty() && std::string_view(";\t\r\n ").find(stmt.back()) != std::string_view::npos) stmt.pop_back();
  std::string bound = stmt;
  // The date query runs only when the placeholder is present. The bound text is what runs, while
  // stmt, with the placeholder kept, is what the answer reports.
  if (stmt.find(kPlaceholder) != std::string::npos) bound = agent::BindReviewSQL(stmt, latestReviewTradeDate(ctx));
  // A refused or failed statement returns here, before the scratch is touched.
  TAMOR_ASSIGN(data::SQLExecResult res, execReadOnly(ctx, ArgText(args, "db"), bound, kStatsRowLimit));

  Json out = statsAnswer(res, stmt);
  const bool publish = out.contains("title");
  // last_query always takes the new answer, but exported_sql only takes a publishable one, so a
  // later non-publishable query leaves the last published table in place.
  WithScratch([&](agentScratch& s) {
    s.last_query = out;
    if (publish) s.exported_sql = out;
  });
  return agent::CompactJSON(out, kCutStats);
}

// ---- News -----------------------------------------------------------------------------------------

Result<std::string> agentRuntime::getNews(const ToolContext& ctx, std::string_view args_text) {
  const Json args = DecodeToolArgs(args_text);
  const std::string query = ArgText(args, "query");
  int64_t limit = 0;
  ReadArg(args, "limit", limit);
  std::optional<news::Collector> fallback;
  // Without an injected collector, a default one is built for this call only.
  if (!seams_.news) fallback.emplace();
  const news::Collector& collector = seams_.news ? *seams_.news : *fallback;
  // The limit is clamped to -1..1000 before it is narrowed to int; an absent limit passes 0 to the
  // collector.
  news::FetchResult got = collector.Fetch(ctx, query, static_cast<int>(std::clamp<int64_t>(limit, -1, 1000)));
  if (got.error) return Fail(*got.error);
  OJson items = OJson::array();
  for (const news::Item& item : got.items) items.push_back(news::ToJson(item));
  OJson out = OJson::object();
  out["count"] = got.items.size();
  out["hint"] = kNewsHint;
  out["items"] = std::move(items);
  out["ok"] = true;
  // The reported query is trimmed, so a blank query reports as "".
  out["query"] = TrimSpace(query);
  out["sources"] = got.sources;
  return agent::CompactJSON(out, kCutQuote);
}

}  // namespace tamor::localengine
