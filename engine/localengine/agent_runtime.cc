/*
 * Builds the tool set the agent offers and the shared request to the remote engine service. Small
 * helpers turn property lists into JSON-schema text for each tool's arguments; the range schema
 * differs by market id. Each row of the static tool table pairs a name and description with its
 * schema function and an agentRuntime member. tools() takes the mode's names from agentToolNames,
 * finds each row, skips rows without a handler, and wraps the handler in an fnTool bound to this
 * runtime. fnTool turns any thrown exception into an error result.
 */
#include "engine/localengine/agent_runtime.h"

#include <algorithm>

#include "engine/ai/agent/prompts.h"
#include "engine/common/http_client.h"
#include "engine/localengine/engine.h"

namespace tamor::localengine {

namespace {

using ai::agent::ToolContext;

// One property of a schema: its type, then its description when it has one.
OJson Prop(std::string_view type, std::string_view desc = {}) {
  OJson p = OJson::object();
  p["type"] = type;
  if (!desc.empty()) p["description"] = desc;
  return p;
}

// An array-of-strings property; like Prop, it adds "description" only when the text is non-empty.
OJson TextList(std::string_view desc = {}) {
  OJson p = OJson::object();
  p["type"] = "array";
  p["items"] = OJson{{"type", "string"}};
  if (!desc.empty()) p["description"] = desc;
  return p;
}

// {"type": "object", "properties": ..., "required": ...} as compact text.
std::string Schema(std::initializer_list<std::pair<std::string_view, OJson>> props,
                   std::initializer_list<std::string_view> required = {}) {
  OJson s = OJson::object();
  s["type"] = "object";
  OJson p = OJson::object();
  for (const auto& [k, v] : props) p[std::string(k)] = v;
  s["properties"] = std::move(p);
  // "required" is left out entirely when the list is empty, so NoParams yields
  // {"type":"object","properties":{}} with no required array.
  if (required.size() > 0) {
    OJson r = OJson::array();
    for (std::string_view k : required) r.push_back(k);
    s["required"] = std::move(r);
  }
  return DumpJson(s);
}

// These schema functions ignore the market id; they take it only to match agentToolRow::params,
// which UniverseParams does use.
std::string TranslateParams(int64_t) { return Schema({{"description", Prop("string")}}, {"description"}); }
std::string RefineParams(int64_t) { return Schema({{"instruction", Prop("string")}}, {"instruction"}); }
std::string ValidateParams(int64_t) { return Schema({{"sdl", Prop("object")}}); }
std::string QueryStatsParams(int64_t) {
  return Schema({{"sql", Prop("string")}, {"db", Prop("string", "main|minute|hourly")}}, {"sql"});
}
std::string NoParams(int64_t) { return Schema({}); }
std::string GetStrategyParams(int64_t) {
  return Schema({{"id", Prop("integer", "策略库 id")}, {"name", Prop("string", "策略名称，可模糊匹配")}});
}
std::string ProposeSaveParams(int64_t) { return Schema({{"name", Prop("string")}}); }
std::string JobParams(int64_t) { return Schema({{"job_id", Prop("string")}}, {"job_id"}); }
std::string QuoteParams(int64_t) {
  return Schema({{"query", Prop("string", "如 寒武纪 或 688256.SH")}, {"days", Prop("integer", "回看交易日，默认20，最大60")}},
                {"query"});
}
std::string NewsParams(int64_t) {
  return Schema({{"query", Prop("string", "个股填 茅台 或 600519；全市场新闻可空")},
                 {"limit", Prop("integer", "条数，默认8，最大12")}});
}

// The mining mode's names, in the order the model is offered them; query_stats is also in
// kWatchTools, so it is the one tool both modes share.
constexpr std::string_view kMineTools[] = {
    "translate_strategy", "refine_strategy",  "validate_sdl",          "backtest",
    "screen",             "query_stats",      "list_strategies",       "get_strategy",
    "propose_save_strategy", "get_backtest_job", "get_screening_job", "mine_strategies",
};
constexpr std::string_view kWatchTools[] = {"get_quote", "get_news", "query_stats"};

}  // namespace

std::string UniverseSchema(int64_t market_id) {
  OJson p = OJson::object();
  // Only market 3 gets the crypto filters; every other id, 0 included, falls to the A-share
  // branch.
  if (market_id == 3) {
    p["symbols"] = TextList("交易对，listed 模式用");
    p["symbol_mode"] = Prop("string", "listed 指定标的；all 范围内全部；random 范围内抽样。有筛选条件时默认 all");
    p["quote_currencies"] = TextList("报价货币，如 USDT");
    p["quote_currency"] = Prop("string");
    // These six crypto bounds get a bare "number" type with no description, unlike their A-share
    // counterparts.
    for (const char* k : {"min_change_pct", "max_change_pct", "min_price", "max_price", "min_volume", "max_volume"}) {
      p[k] = Prop("number");
    }
    p["keyword"] = Prop("string");
  } else {
    p["symbols"] = TextList("A 股代码，listed 模式用，如 600519.SH");
    p["symbol_mode"] = Prop("string", "listed 指定股票；all 范围内全部；random 范围内抽样。有筛选条件时默认 all");
    p["boards"] = TextList("主板 / 创业板 / 科创板 / 北交所");
    p["board"] = Prop("string", "单个板块，等同 boards=[该值]");
    p["exchanges"] = TextList("SSE 上交所 / SZSE 深交所 / BSE 北交所");
    p["exchange"] = Prop("string");
    p["exclude_st"] = Prop("boolean", "排除 ST / *ST");
    p["min_change_pct"] = Prop("number", "涨跌幅下限，百分数，如 -5");
    p["max_change_pct"] = Prop("number", "涨跌幅上限，百分数，如 5");
    p["min_price"] = Prop("number", "不复权收盘价下限（元）");
    p["max_price"] = Prop("number", "不复权收盘价上限（元）");
    p["min_volume"] = Prop("number", "成交量下限");
    p["max_volume"] = Prop("number", "成交量上限");
    p["min_total_mv"] = Prop("number", "总市值下限，单位亿元");
    p["max_total_mv"] = Prop("number", "总市值上限，单位亿元");
    p["min_circ_mv"] = Prop("number", "流通市值下限，单位亿元");
    p["max_circ_mv"] = Prop("number", "流通市值上限，单位亿元");
    p["list_date_before"] = Prop("string", "只保留该日之前上市的标的，YYYY-MM-DD 或 YYYYMMDD，用来排除次新");
    p["keyword"] = Prop("string", "名称或代码关键词");
  }
  // Shared by both branches. No "required" list is added, so every range argument is optional to
  // the model.
  p["random_count"] = Prop("integer", "random 模式抽样数量，默认 50");
  for (const char* k : {"start_date", "end_date", "timeframe"}) p[k] = Prop("string");
  OJson s = OJson::object();
  s["type"] = "object";
  s["properties"] = std::move(p);
  // Indented output (two spaces), unlike the compact text that Schema returns.
  return DumpJson(s, 2);
}

namespace {
// Gives the universe schema a place in the table beside the other per-tool schema functions, for
// backtest, screen and mine_strategies.
std::string UniverseParams(int64_t market_id) { return UniverseSchema(market_id); }
}  // namespace

const std::vector<agentToolRow>& agentToolRows() {
  // A function-local static, built once on first call; each member-function pointer converts to
  // agentHandler, which takes the runtime as its first argument.
  static const std::vector<agentToolRow> rows = {
      {"translate_strategy", "将自然语言策略描述转为 SDL JSON", TranslateParams, &agentRuntime::translate},
      {"refine_strategy", "按指令修改当前 SDL", RefineParams, &agentRuntime::refine},
      {"validate_sdl", "校验当前或传入的 SDL，并返回入场/出场绑定摘要", ValidateParams, &agentRuntime::validate},
      {"backtest",
       "回测当前 SDL。个股填 symbols；范围筛选填 board/exchanges/市值价格涨跌幅/exclude_st 等，不要自己枚举代码。范围大时用 "
       "get_backtest_job 续查。",
       UniverseParams, &agentRuntime::backtest},
      {"screen", "用当前 SDL 筛选标的。筛选条件与 backtest 相同（板块、交易所、ST、市值、价格、次新等）。", UniverseParams,
       &agentRuntime::screen},
      {"query_stats",
       "只读 DuckDB SQL 统计。交易日写 CAST('{{trade_date}}' AS DATE)，由工具代入最近有成交日。禁止探库、禁止写语句。带中文列名的结果"
       "会自动出现在右侧。个股近况请用 get_quote。",
       QueryStatsParams, &agentRuntime::queryStats},
      {"list_strategies", "列出本地已保存策略（id/name/updated_at）", NoParams, &agentRuntime::listStrategies},
      {"get_strategy",
       "读取策略。不传参返回会话当前 SDL；传 id 或 name 则从策略库载入并设为当前（编辑器里改过的以库里为准）。",
       GetStrategyParams, &agentRuntime::getStrategy},
      {"propose_save_strategy", "准备保存当前 SDL，需用户在界面确认后才写入策略库", ProposeSaveParams,
       &agentRuntime::proposeSave},
      {"get_backtest_job", "按 job_id 查询回测任务状态与摘要", JobParams, &agentRuntime::getBacktestJob},
      {"get_screening_job", "按 job_id 查询筛选任务状态与命中摘要", JobParams, &agentRuntime::getScreeningJob},
      {"mine_strategies", "同一 SDL 结构换参数做小网格回测。标的规则与 backtest 相同：symbols 或 board/boards。",
       UniverseParams, &agentRuntime::mine},
      {"get_quote",
       "按股票名称或代码查询近况：解析标的、最近日线、区间涨跌。问某只股票最近怎么样时用这个，不要自己写 SQL。", QuoteParams,
       &agentRuntime::getQuote},
      {"get_news",
       "拉取股市资讯。问全市场热点时 query 可空；问某只股票最新消息时必须把名称或代码放进 query（如 茅台、600519）。个股会走检索，"
       "不是只从首页快讯碰标题。来源含证券时报、同花顺、东方财富。",
       NewsParams, &agentRuntime::getNews},
  };
  return rows;
}

std::vector<std::string> agentToolNames(std::string_view mode) {
  std::vector<std::string> out;
  // Any mode that does not normalize to the watch mode gets the full mining list.
  if (ai::agent::NormalizeMode(mode) == ai::agent::kModeWatch) {
    for (std::string_view n : kWatchTools) out.emplace_back(n);
  } else {
    for (std::string_view n : kMineTools) out.emplace_back(n);
  }
  return out;
}

Result<std::string> fnTool::Run(const ToolContext& ctx, std::string_view args) const {
  try {
    // Only exceptions are caught here; an error the handler returns passes through unchanged.
    return fn_(ctx, args);
  } catch (const std::exception& e) {
    return Fail(std::string("agent panic: ") + e.what());
  } catch (...) {
    return Fail("agent panic: unknown");
  }
}

std::vector<std::shared_ptr<const ai::agent::Tool>> agentRuntime::tools() {
  std::vector<std::shared_ptr<const ai::agent::Tool>> out;
  const auto& rows = agentToolRows();
  for (const std::string& name : agentToolNames(req_.mode)) {
    // Linear lookup by name. A name with no row, or whose row has an empty handler, is skipped, so
    // the result can be shorter than agentToolNames.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const agentToolRow& r) { return r.name == name; });
    if (row == rows.end() || !row->handler) continue;
    // The schema text is built now from the raw req_.market_id; for both 0 and 1 this yields the
    // A-share schema.
    out.push_back(std::make_shared<fnTool>(
        name, std::string(row->desc), row->params(req_.market_id),
        [this, h = row->handler](const ToolContext& ctx, std::string_view args) { return h(*this, ctx, args); }));
  }
  return out;
}

Result<std::string> agentRuntime::remoteJSON(const Context& ctx, std::string_view method, std::string_view path,
                                             const OJson* body) {
  std::string_view base = req_.engine_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Checked after trimming, so a base made only of slashes is also refused.
  if (base.empty()) return Fail(std::string(kErrNoEngineURL));
  HttpRequest hr;
  hr.method = std::string(method);
  hr.url = std::string(base) + std::string(path);
  if (body != nullptr) {
    // TAMOR_ASSIGN takes the strictly encoded text or hands back the encoding error, and in that
    // case no request is sent.
    TAMOR_ASSIGN(hr.body, DumpJsonStrict(*body));
  }
  hr.headers.emplace_back("Content-Type", "application/json");
  // The Authorization header is added only when the account has a non-empty session token.
  if (const std::string token = engine_.AccountSessionToken(ctx); !token.empty()) {
    hr.headers.emplace_back("Authorization", "Bearer " + token);
  }
  hr.timeout = engine_.AgentRemoteTimeout();
  hr.max_body_bytes = kMaxRemoteReplyBytes;
  // Only transport failures stop here; an HTTP error status still returns the body, for the caller
  // to read the service's envelope.
  TAMOR_ASSIGN(HttpResponse res, Do(ctx, hr));
  return std::move(res.body);
}

// Lenient decoding: malformed or empty argument text becomes a null Json rather than an error, so
// handlers see every member as absent.
Json DecodeToolArgs(std::string_view args) {
  auto parsed = ParseJson(args);
  return parsed ? std::move(*parsed) : Json();
}

}  // namespace tamor::localengine
