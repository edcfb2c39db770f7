/*
 * Copies crypto trading pairs and their daily, hourly and minute bars from an exchange REST API
 * into a local bar database, with helpers that check pair codes and proxy URLs and hide proxy
 * credentials in logs. SyncKlines loads the pair list, then sends hourly and minute data to
 * SyncKlinesHybrid and other types to SyncKlinesAPI. SyncKlinesHybrid splits the range into
 * archive phases and a REST tail. SyncKlinesAPI fans pairs out to worker threads, where SyncPair
 * resumes at the last stored bar and SyncSymbolPages pages through FetchKlines, taking a
 * RateLimiter token per request. The calling thread drains a BoundedQueue of results to log and
 * report progress.
 */
#include "engine/sync/binance/syncer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "engine/common/gofmt.h"
#include "engine/common/http_client.h"
#include "engine/common/timeutil.h"
#include "engine/common/worker_pool.h"

namespace tamor::sync::binance {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;

// Casts to unsigned char so bytes above 127 avoid undefined toupper input; "hourly" becomes
// "HOURLY" for log tags.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Any other data type gives nullopt, which SyncKlinesAPI reports as unsupported.
std::optional<std::string_view> IntervalOf(std::string_view data_type) {
  if (data_type == "daily") return "1d";
  if (data_type == "hourly") return "1h";
  if (data_type == "minute") return "1m";
  return std::nullopt;
}

// Any interval other than "1h" or "1m" steps one day, which covers "1d".
std::chrono::seconds StepOf(std::string_view interval) {
  if (interval == "1h") return hours(1);
  if (interval == "1m") return minutes(1);
  return days(1);
}

int64_t UnixMillis(SysSeconds t) { return ToUnix(t) * 1000; }

// The whole text must parse to a finite value: "1.5x", " 1", "", "inf" and "nan" all give nullopt,
// because from_chars skips no spaces.
std::optional<double> ParseDecimal(std::string_view s) {
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Daily, and any kind outside the switch, goes to the daily table.
Status UpsertOf(data::LocalBarDB& db, const Context& ctx, data::BarKind kind, std::span<const data::Bar> bars) {
  switch (kind) {
    case data::BarKind::kHourly: return db.UpsertHourlyBars(ctx, bars);
    case data::BarKind::kMinute: return db.UpsertMinuteBars(ctx, bars);
    case data::BarKind::kDaily: break;
  }
  return db.UpsertDailyBars(ctx, bars);
}

// The display name joins the base asset with "/USDT", e.g. "BTC/USDT".
data::Symbol PairSymbol(const std::string& code, std::string_view base) {
  return data::Symbol{.market_id = data::kMarketCrypto, .code = code, .name = std::string(base) + "/USDT",
                      .exchange = "BINANCE"};
}

// A result queue with room for a fixed number of entries: producers wait while it is full.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t cap) : cap_(cap) {}
  // Waits while the queue holds cap entries, so cap must be positive; with cap 0, Push never
  // returns.
  void Push(T v) {
    std::unique_lock lk(mu_);
    not_full_.wait(lk, [&] { return q_.size() < cap_; });
    q_.push_back(std::move(v));
    not_empty_.notify_one();
  }
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    not_empty_.notify_all();
  }
  // Nothing once closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lk(mu_);
    not_empty_.wait(lk, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    not_full_.notify_one();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> q_;
  size_t cap_;
  bool closed_ = false;
};

}  // namespace

OJson ToJson(const LogEntry& e) {
  OJson j = OJson::object();
  j["level"] = e.level;
  j["message"] = e.message;
  j["time"] = e.time;
  return j;
}

OJson ToJson(const SyncProgress& p) {
  OJson j = OJson::object();
  j["sync_type"] = p.sync_type;
  j["symbol"] = p.symbol;
  j["current"] = p.current;
  j["total"] = p.total;
  return j;
}

// A function-local static, built once on first call; FetchSymbols falls back to it when the store
// holds no pairs.
const std::vector<std::string>& DefaultSymbols() {
  static const std::vector<std::string> kSymbols = {
      "BTCUSDT", "ETHUSDT", "BNBUSDT",  "SOLUSDT", "XRPUSDT", "ADAUSDT", "AVAXUSDT",
      "DOGEUSDT", "DOTUSDT", "MATICUSDT", "LINKUSDT", "UNIUSDT", "ATOMUSDT", "LTCUSDT",
      "ETCUSDT", "FILUSDT", "TRXUSDT",  "XLMUSDT", "VETUSDT", "ICPUSDT"};
  return kSymbols;
}

// Only uppercase ASCII letters and digits, at least one: "btcusdt" and "BTC-USDT" fail. These
// codes go unescaped into request URLs.
bool ValidPairCode(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

std::string UsableProxy(std::string_view s) {
  if (s.empty()) return "";
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return "";
  }
  const size_t sep = s.find("://");
  if (sep == std::string_view::npos) return "";
  const std::string scheme = [&] {
    std::string out(s.substr(0, sep));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }();
  if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") return "";
  std::string_view rest = s.substr(sep + 3);
  // The authority ends at the first '/', '?' or '#'.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Userinfo is cut at the last '@', so an '@' inside a password does not split the host early.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  // A bracketed IPv6 host must close and be followed by nothing or ":port".
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return "";
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return "";
    host = host.substr(0, close + 1);
    authority = after;
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    authority = host.substr(colon);
    host = host.substr(0, colon);
  } else {
    authority = {};
  }
  if (host.empty()) return "";
  if (!authority.empty()) {  // ":port"
    // Digits only; an empty port after the colon passes.
    std::string_view port = authority.substr(1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return "";
  }
  // Percent escapes must be whole.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // "%4" or a lone "%" at the end fails, because two hex digits must follow.
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return "";
    }
  }
  return std::string(s);
}

std::string RedactURL(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const size_t start = sep + 3;
  const size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return fmt::format("{}***@{}", url.substr(0, start), url.substr(start + at + 1));
}

// ---- Rate limiter ---------------------------------------------------------------------------

// A queue of up to n tokens, empty at first, with one token added every 1/n second by a
// thread of its own until the phase stops it or the context ends.
class LocalSyncer::RateLimiter {
 public:
  // n must be positive. For n = 10 the period is 100 ms, and since tokens start at zero, the first
  // Wait blocks about one period.
  RateLimiter(const Context& ctx, int n) : cap_(n) {
    const auto period = std::chrono::microseconds(1'000'000 / n);
    // Ending the context wakes the Wait callers so they can return its error.
    reg_ = ctx.OnDone([this] { Wake(); });
    source_ = std::jthread([this, ctx, period](std::stop_token st) {
      auto next = std::chrono::steady_clock::now() + period;
      std::unique_lock lk(mu_);
      while (!st.stop_requested() && !ctx.Done()) {
        // Returns true only when Stop set stopped_, which ends the thread.
        if (cv_.wait_until(lk, next, [&] { return stopped_; })) return;
        // A wake before the due time (from Wait or Wake notifying) loops back without adding a
        // token.
        if (std::chrono::steady_clock::now() < next) continue;
        // Advancing from the previous due time, not from now, keeps a fixed cadence.
        next += period;
        if (tokens_ < cap_) {
          ++tokens_;
          cv_.notify_all();
        }
      }
    });
    // Wait also ends when this constructor's context ends, even if a caller passes a different
    // one.
    ctx_ = ctx;
  }
  ~RateLimiter() { Stop(); }

  // Takes one token, or the context's error when it ends first.
  Status Wait(const Context& ctx) {
    std::unique_lock lk(mu_);
    // Errors are checked before a token is taken, so a finished context wins even when a token is
    // free.
    cv_.wait(lk, [&] { return tokens_ > 0 || ctx.Done() || ctx_.Done(); });
    if (auto e = ctx.Err()) return Fail(*e);
    if (auto e = ctx_.Err()) return Fail(*e);
    --tokens_;
    return Ok();
  }

  // stopped_ is set under the lock so the source thread's predicate sees it. A second call finds
  // the thread already joined.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
      cv_.notify_all();
    }
    if (source_.joinable()) source_.join();
  }

 private:
  // Locking before notifying means a waiter between its check and its sleep cannot miss the wake.
  void Wake() {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // Stays within 0..cap_, at most one second of requests.
  int tokens_ = 0;
  const int cap_;
  bool stopped_ = false;
  Context ctx_ = Context::Background();
  Context::Registration reg_;
  std::jthread source_;
};

// ---- The syncer -----------------------------------------------------------------------------

LocalSyncer::LocalSyncer(data::LocalBarDB& db, SyncerOptions options)
    : db_(db), opts_(std::move(options)), rest_proxy_(UsableProxy(opts_.proxy_url)) {}

// Nothing happens without on_log. Every copy of the full proxy URL in the message is replaced by
// its redacted form, but only when the URL has userinfo, since otherwise both forms are equal.
void LocalSyncer::Log(std::string_view level, std::string message) const {
  if (!opts_.on_log) return;
  if (!rest_proxy_.empty()) {
    // No line shows the proxy's user or password, whatever an error text carried.
    const std::string redacted = RedactURL(rest_proxy_);
    if (redacted != rest_proxy_) {
      for (size_t p; (p = message.find(rest_proxy_)) != std::string::npos;) message.replace(p, rest_proxy_.size(), redacted);
    }
  }
  opts_.on_log(LogEntry{std::string(level), std::move(message), FormatInZone(NowSeconds(), TimeZone::Local(), "%H:%M:%S")});
}

void LocalSyncer::Progress(SyncProgress p) const {
  if (opts_.on_prog) opts_.on_prog(p);
}

// warned_ is set only by SyncKlinesHybrid's warn, under the same mutex.
bool LocalSyncer::HadWarnings() const {
  std::lock_guard lk(warn_mu_);
  return warned_;
}

// Keeps TRADING pairs quoted in USDT and skips invalid codes with a warning. A read error on any
// object item fails the whole call before anything is saved. A non-200 reply quotes up to 512
// bytes of its body.
Status LocalSyncer::SyncSymbols(const Context& ctx) {
  Log("info", "正在获取 Binance 交易对列表...");
  HttpRequest req{.url = opts_.api_url + "/api/v3/exchangeInfo?permissions=SPOT",
                  .display_url = {},
                  .headers = {{"User-Agent", std::string(kUserAgent)}},
                  .body = {},
                  .timeout = opts_.api_timeout,
                  .proxy_url = rest_proxy_,
                  .max_body_bytes = opts_.max_page_bytes};
  auto resp = Do(ctx, req);
  if (!resp) {
    if (resp.error().Is(kHttpErrBodyTooLarge)) return WrapErr(resp.error(), "read exchange info");
    return WrapErr(resp.error(), "fetch exchange info");
  }
  if (resp->status != 200) {
    return Failf("fetch exchange info: HTTP {}: {}", resp->status, std::string_view(resp->body).substr(0, 512));
  }
  auto doc = ParseJson(resp->body);
  if (!doc) return WrapErr(doc.error(), "parse exchange info");
  // The list is looked up only when the top level is an object.
  const Json* list = doc->is_object() ? FindKey(*doc, "symbols") : nullptr;
  if (list == nullptr || !list->is_array()) return Fail("parse exchange info: the reply has no symbol list");

  std::vector<data::Symbol> pairs;
  for (const Json& item : *list) {
    std::string symbol, status, base, quote;
    if (!item.is_object()) continue;
    ObjectReader r(item, "symbol");
    r("symbol", symbol)("status", status)("baseAsset", base)("quoteAsset", quote);
    if (!r.ok()) return WrapErr(r.status().error(), "parse exchange info");
    if (status != "TRADING" || quote != "USDT") continue;
    if (!ValidPairCode(symbol)) {
      Log("warning", fmt::format("跳过无效的交易对代码: {}", Quote(symbol)));
      continue;
    }
    pairs.push_back(PairSymbol(symbol, base));
  }
  if (auto st = db_.UpsertSymbols(ctx, pairs); !st) return WrapErr(st.error(), "save symbols");
  Log("success", fmt::format("交易对同步完成，共 {} 个 USDT 交易对", pairs.size()));
  return Ok();
}

// Stored codes that fail ValidPairCode are skipped with a warning. The defaults apply only when
// the store holds no pairs at all; if every stored code is invalid, the result is empty.
Result<std::vector<std::string>> LocalSyncer::FetchSymbols(const Context& ctx) {
  auto stored = db_.ListCryptoSymbols(ctx, data::kMarketCrypto);
  if (!stored) return WrapErr(stored.error(), "list symbols");
  std::vector<std::string> pairs;
  for (const auto& s : *stored) {
    if (!ValidPairCode(s.code)) {
      Log("warning", fmt::format("跳过无效的交易对代码: {}", Quote(s.code)));
      continue;
    }
    pairs.push_back(s.code);
  }
  if (stored->empty()) {
    pairs = DefaultSymbols();
    Log("info", fmt::format("本地无交易对记录，使用默认 {} 个主流币种", pairs.size()));
  }
  return pairs;
}

// A FetchSymbols error returns at once; daily and unknown types go to SyncKlinesAPI, which rejects
// unknown ones.
Status LocalSyncer::SyncKlines(const Context& ctx, std::string_view data_type, SysSeconds from, SysSeconds to) {
  TAMOR_ASSIGN(auto pairs, FetchSymbols(ctx));
  if (data_type == "hourly" || data_type == "minute") return SyncKlinesHybrid(ctx, data_type, pairs, from, to);
  return SyncKlinesAPI(ctx, data_type, pairs, from, to);
}

// Example with today 2024-05-20 and a range from 2024-01-01. Hourly: monthly archive Jan 1 → May
// 1, then REST May 1 → May 20. Minute: monthly archive Jan 1 → May 1, daily archive May 1 → May
// 19, then REST from May 19. Archive failures become warnings and the next phase still runs.
Status LocalSyncer::SyncKlinesHybrid(const Context& ctx, std::string_view data_type,
                                     const std::vector<std::string>& pairs, SysSeconds from, SysSeconds to) {
  using namespace std::chrono;
  Log("info", fmt::format("[{}] 同步范围 {} → {}，{} 个标的", Upper(data_type), UTCDateKey(from), UTCDateKey(to),
                          pairs.size()));
  const sys_days today = floor<days>(NowSeconds());
  const year_month_day ymd{today};
  const SysSeconds month_start = sys_days{ymd.year() / ymd.month() / 1};
  const SysSeconds yesterday = today - days(1);
  auto warn = [&](std::string_view what, const Error& e) {
    {
      std::lock_guard lk(warn_mu_);
      warned_ = true;
    }
    Log("warning", fmt::format("{}: {}", what, e.message()));
  };

  // The monthly phase runs only for ranges starting before this month, and its end is capped at
  // the month start.
  if (from < month_start) {
    if (auto st = SyncViaDataVisionMonthly(ctx, data_type, pairs, from, std::min(to, month_start)); !st) {
      warn("DataVision 月度阶段出错", st.error());
    }
  }
  // A cancelled context stops here, between phases.
  TAMOR_TRY(ctx.Check());
  SysSeconds rest_start = std::max(from, month_start);
  if (data_type == "hourly") {
    if (rest_start >= to) return Ok();
    Log("info", fmt::format("[HOURLY] REST API 补充本月数据 ({} → {})", UTCDateKey(rest_start), UTCDateKey(to)));
    return SyncKlinesAPI(ctx, "hourly", pairs, rest_start, to);
  }
  const SysSeconds daily_end = std::min(to, yesterday);
  if (rest_start < daily_end) {
    if (auto st = SyncViaDataVisionDaily(ctx, pairs, rest_start, daily_end); !st) {
      warn("DataVision 日度阶段出错", st.error());
    }
  }
  TAMOR_TRY(ctx.Check());
  // REST starts at yesterday whether or not the daily phase succeeded.
  rest_start = std::max(rest_start, yesterday);
  if (rest_start >= to) return Ok();
  Log("info", fmt::format("[MINUTE] REST API 补充近期数据 ({} → {})", UTCDateKey(rest_start), UTCDateKey(to)));
  return SyncKlinesAPI(ctx, "minute", pairs, rest_start, to);
}

Status LocalSyncer::SyncKlinesAPI(const Context& ctx, std::string_view data_type,
                                  const std::vector<std::string>& pairs, SysSeconds from, SysSeconds to) {
  const auto interval = IntervalOf(data_type);
  if (!interval) return Failf("unsupported sync_type: {}", data_type);
  const data::BarKind kind = *data::ParseBarKind(data_type);
  const std::string type = Upper(data_type);
  Log("info", fmt::format("[{}] REST API 同步 {} 个标的 ({} → {})，并发={} 限速={}rps", type, pairs.size(),
                          UTCDateKey(from), UTCDateKey(to), kRestWorkers, kRestRatePerSecond));

  RateLimiter limiter(ctx, kRestRatePerSecond);
  BoundedQueue<PairResult> results(16);
  // The dispatcher: 8 workers pull the pairs in order; a cancelled context starts no more.
  std::jthread dispatcher([&] {
    // A worker pushes when its pair finishes, so results arrive in completion order.
    ForEachIndex(
        pairs.size(), kRestWorkers, [&] { return ctx.Done(); },
        [&](size_t i) { results.Push(SyncPair(ctx, kind, *interval, pairs[i], from, to, limiter)); });
    results.Close();
  });

  int64_t n = 0, failed = 0;
  const auto total = static_cast<int64_t>(pairs.size());
  // Pop ends after Close and the last result; n counts finished pairs, not list positions.
  while (auto r = results.Pop()) {
    ++n;
    Progress({std::string(data_type), r->symbol, n, total});
    if (r->err) {
      ++failed;
      Log("warning", fmt::format("  [{}/{}] {} 失败: {}", n, total, r->symbol, r->err->message()));
    } else if (r->skipped) {
      Log("info", fmt::format("  [{}/{}] {} 已是最新", n, total, r->symbol));
    } else if (r->bars == 0) {
      Log("info", fmt::format("  [{}/{}] {} 暂无新数据", n, total, r->symbol));
    } else {
      Log("success", fmt::format("  [{}/{}] {}  +{} K线", n, total, r->symbol, r->bars));
    }
  }
  // Joined before the locals it captures go out of scope.
  dispatcher.join();
  Log("success", fmt::format("[{}] REST API 同步完成，共处理 {} 个标的", type, n));
  limiter.Stop();
  // Cancellation is reported only after the summary line.
  TAMOR_TRY(ctx.Check());
  // Fails only when every finished pair failed: 20 of 20 failing is an error, 19 of 20 is Ok. No
  // pairs at all gives Ok.
  if (failed > 0 && failed == n) return Failf("REST API: 全部 {} 个标的同步失败", failed);
  return Ok();
}

// A failed last-bar lookup is ignored and the sync starts at from. Errors go into the result
// instead of ending the run.
LocalSyncer::PairResult LocalSyncer::SyncPair(const Context& ctx, data::BarKind kind, std::string_view interval,
                                              const std::string& pair, SysSeconds from, SysSeconds to,
                                              RateLimiter& limiter) {
  SysSeconds start = from;
  // Resume at the last stored bar itself: one stored while still forming gets its final values.
  if (auto last = db_.LastBarForSymbol(ctx, kind, data::kMarketCrypto, pair); last && *last && **last > from) {
    start = **last;
  }
  if (start >= to) return {.symbol = pair, .skipped = true};
  Log("info", fmt::format("  → {} 拉取中...", pair));
  auto n = SyncSymbolPages(ctx, pair, kind, limiter, interval, start, to);
  if (!n) return {.symbol = pair, .err = n.error()};
  return {.symbol = pair, .bars = *n};
}

// Each page costs one token and is written before the next is requested. The count includes a
// resumed bar fetched again.
Result<int64_t> LocalSyncer::SyncSymbolPages(const Context& ctx, const std::string& pair, data::BarKind kind,
                                             RateLimiter& limiter, std::string_view interval, SysSeconds start,
                                             SysSeconds to) {
  int64_t count = 0;
  for (SysSeconds c = start; c <= to;) {
    TAMOR_TRY(limiter.Wait(ctx));
    auto page = FetchKlines(ctx, pair, interval, c, to);
    if (!page) return WrapErr(page.error(), "fetch klines");
    if (page->empty()) break;
    std::vector<data::Bar> bars;
    bars.reserve(page->size());
    for (const Kline& k : *page) {
      bars.push_back(data::Bar{.market_id = data::kMarketCrypto, .symbol = pair, .time = k.open_time, .open = k.open,
                               .high = k.high, .low = k.low, .close = k.close, .volume = k.volume,
                               .amount = k.quote_volume});
    }
    if (auto st = UpsertOf(db_, ctx, kind, bars); !st) return WrapErr(st.error(), "write bars");
    count += static_cast<int64_t>(page->size());
    // With "1h", a last bar opening at 10:00 sets next to 11:00.
    const SysSeconds next = page->back().open_time + StepOf(interval);
    // A short page means the range is done; a next that does not pass c prevents looping on one
    // page.
    if (next <= c || page->size() < static_cast<size_t>(kPageSize)) break;
    c = next;
  }
  return count;
}

Result<std::vector<LocalSyncer::Kline>> LocalSyncer::FetchKlines(const Context& ctx, const std::string& pair,
                                                                 std::string_view interval, SysSeconds start,
                                                                 SysSeconds end) {
  HttpRequest req{.url = fmt::format("{}/api/v3/klines?symbol={}&interval={}&startTime={}&endTime={}&limit={}",
                                     opts_.api_url, pair, interval, UnixMillis(start), UnixMillis(end), kPageSize),
                  .display_url = {},
                  .headers = {{"User-Agent", std::string(kUserAgent)}},
                  .body = {},
                  .timeout = opts_.api_timeout,
                  .proxy_url = rest_proxy_,
                  .max_body_bytes = opts_.max_page_bytes};
  auto resp = Do(ctx, req);
  if (!resp) {
    if (resp.error().Is(kHttpErrBodyTooLarge)) return WrapErr(resp.error(), "read response");
    // Context errors return unwrapped, so callers still see the cancellation code.
    if (resp.error().code().starts_with("context.")) return Fail(resp.error());
    return WrapErr(resp.error(), "http request");
  }
  if (resp->status != 200) return Failf("binance api error {}: {}", resp->status, resp->body);
  auto doc = ParseJson(resp->body);
  if (!doc) return WrapErr(doc.error(), "unmarshal klines");
  if (!doc->is_array()) return Failf("unmarshal klines: want an array, got {}", JsonTypeName(*doc));
  std::vector<Kline> out;
  out.reserve(doc->size());
  for (const Json& row : *doc) {
    // A row needs at least eight cells and an integer open time; cells 1–5 and 7 must be decimal
    // strings. Any other row is dropped silently.
    if (!row.is_array() || row.size() < 8 || !row[0].is_number_integer()) continue;
    double v[6];
    bool ok = true;
    const int idx[6] = {1, 2, 3, 4, 5, 7};
    for (int i = 0; i < 6 && ok; ++i) {
      const Json& cell = row[idx[i]];
      std::optional<double> d = cell.is_string() ? ParseDecimal(cell.get_ref<const std::string&>()) : std::nullopt;
      ok = d.has_value();
      if (ok) v[i] = *d;
    }
    if (!ok) continue;
    const int64_t ms = row[0].get<int64_t>();
    // Rounds toward negative infinity: 1500 ms gives 1 s, -1500 gives -2, and -1000 gives -1.
    out.push_back(Kline{.open_time = FromUnix(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000)), .open = v[0], .high = v[1],
                        .low = v[2], .close = v[3], .volume = v[4], .quote_volume = v[5]});
  }
  return out;
}

}  // namespace tamor::sync::binance
