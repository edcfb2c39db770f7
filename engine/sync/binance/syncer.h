// The crypto synchroniser: fills the market store with spot data of market 3 from the
// exchange, the list of USDT pairs and daily, hourly and minute klines of every stored pair
// (or of a built-in list of 20 when the store has none).
//
// A LocalSyncer lives for one run: built with the store, the two base addresses, the proxy
// and the callbacks, used for SyncSymbols or one or more SyncKlines, then dropped. Recent
// klines come from the REST API (8 workers, at most 10 requests a second, pages of 1000);
// older hourly and minute klines from the bulk archive's monthly and daily zip files
// (archive.cc), read in memory and written one file at a time under write_mu_. It only adds
// and replaces bars, never deletes. The caller cancels the context to stop a run.
//
// The store must outlive the syncer. The callbacks are called from several threads at once
// and must be safe for that.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/json.h"
#include "engine/data/market_store.h"

namespace tamor::sync::binance {

// One log line: level "info", "success", "warning" or "error"; time the local hh:mm:ss.
struct LogEntry {
  std::string level;
  std::string message;
  std::string time;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};
// {"level", "message", "time"}
OJson ToJson(const LogEntry& e);

// Progress of one phase: the pair just finished (empty for archive files), items done, items
// in the phase.
struct SyncProgress {
  std::string sync_type;
  std::string symbol;
  int64_t current = 0;
  int64_t total = 0;

  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};
// {"sync_type", "symbol", "current", "total"}
OJson ToJson(const SyncProgress& p);

using LogFn = std::function<void(const LogEntry&)>;
using ProgressFn = std::function<void(const SyncProgress&)>;

inline constexpr std::string_view kUserAgent = "tamor-engine/1.0";
inline constexpr int kRestWorkers = 8;
inline constexpr int kRestRatePerSecond = 10;
inline constexpr int kArchiveWorkers = 8;
inline constexpr int kPageSize = 1000;

struct SyncerOptions {
  std::string api_url{};      // REST API base, e.g. "https://api.binance.com"
  std::string archive_url{};  // bulk archive base; its spot data lies under "/data/spot"
  // Used by the REST client only, and only when it parses; never by the archive client.
  std::string proxy_url{};
  LogFn on_log{};        // may be empty
  ProgressFn on_prog{};  // may be empty

  std::chrono::milliseconds api_timeout{60'000};
  std::chrono::milliseconds archive_timeout{120'000};
  std::chrono::milliseconds heartbeat{10'000};
  // Limits on what the exchange hands us; beyond them the page or file fails.
  size_t max_page_bytes = size_t{16} << 20;
  size_t max_archive_bytes = size_t{256} << 20;
  size_t max_csv_bytes = size_t{512} << 20;
};

// The built-in pairs, used when the store lists no market-3 symbol.
const std::vector<std::string>& DefaultSymbols();
// A pair code as the store keeps them: upper-case ASCII letters and digits, not empty.
bool ValidPairCode(std::string_view code);
// The proxy the REST client uses for a configured address: the address when it parses as a
// proxy URL (http, https, socks5 or socks5h, a host, no control characters), else "".
std::string UsableProxy(std::string_view configured);
// The address with any user:password@ part replaced by "***@", for messages.
std::string RedactURL(std::string_view url);

// The archive's CSV rows as bars of market 3: open time in ms or µs (years 2010 to 2100),
// prices from fields 1 to 5, the amount from field 7 when present. Rows that do not read
// are skipped. Fed in pieces; Finish handles a last line without its newline.
class DVCSVParser {
 public:
  explicit DVCSVParser(std::string pair) : pair_(std::move(pair)) {}
  void Feed(std::string_view chunk);
  void Finish();
  std::vector<data::Bar>& bars() { return bars_; }

 private:
  void Line(std::string_view line);

  std::string pair_;
  std::string partial_;
  size_t fields_ = 0;  // fixed by the first record
  std::vector<data::Bar> bars_;
};
std::vector<data::Bar> ParseDVCSV(std::string_view csv, std::string_view pair);

class LocalSyncer {
 public:
  LocalSyncer(data::LocalBarDB& db, SyncerOptions options);
  LocalSyncer(const LocalSyncer&) = delete;
  LocalSyncer& operator=(const LocalSyncer&) = delete;

  // Refreshes the USDT trading pairs.
  Status SyncSymbols(const Context& ctx);
  // Brings the klines of "daily", "hourly" or "minute" up to date for every pair over
  // [from, to].
  Status SyncKlines(const Context& ctx, std::string_view data_type, SysSeconds from, SysSeconds to);

  // The archive phases on their own (archive.cc), as SyncKlines runs them for the history
  // before this month (monthly files) and for this month's minute bars (daily files).
  Status SyncViaDataVisionMonthly(const Context& ctx, std::string_view data_type,
                                  const std::vector<std::string>& pairs, SysSeconds from, SysSeconds to);
  Status SyncViaDataVisionDaily(const Context& ctx, const std::vector<std::string>& pairs, SysSeconds from,
                                SysSeconds to);

  // True once an archive phase of this syncer failed (its warning was logged and the run
  // went on): the run did not bring everything up to date.
  bool HadWarnings() const;
  // The proxy the REST client uses ("" for none).
  const std::string& rest_proxy() const { return rest_proxy_; }

 private:
  struct PairResult {
    std::string symbol;
    int64_t bars = 0;
    bool skipped = false;
    std::optional<Error> err{};
  };
  struct Kline {
    SysSeconds open_time{};
    double open = 0, high = 0, low = 0, close = 0, volume = 0, quote_volume = 0;
  };
  struct DVTask {
    std::string symbol;
    std::string url;
    std::string label;
  };
  class RateLimiter;

  void Log(std::string_view level, std::string message) const;
  void Progress(SyncProgress p) const;

  Result<std::vector<std::string>> FetchSymbols(const Context& ctx);
  Status SyncKlinesHybrid(const Context& ctx, std::string_view data_type, const std::vector<std::string>& pairs,
                          SysSeconds from, SysSeconds to);
  Status SyncKlinesAPI(const Context& ctx, std::string_view data_type, const std::vector<std::string>& pairs,
                       SysSeconds from, SysSeconds to);
  PairResult SyncPair(const Context& ctx, data::BarKind kind, std::string_view interval, const std::string& pair,
                      SysSeconds from, SysSeconds to, RateLimiter& limiter);
  Result<int64_t> SyncSymbolPages(const Context& ctx, const std::string& pair, data::BarKind kind,
                                  RateLimiter& limiter, std::string_view interval, SysSeconds start, SysSeconds to);
  Result<std::vector<Kline>> FetchKlines(const Context& ctx, const std::string& pair, std::string_view interval,
                                         SysSeconds start, SysSeconds end);

  std::map<std::string, SysSeconds> StoredLastBars(const Context& ctx, data::BarKind kind);
  Status RunDVTasks(const Context& ctx, std::string_view data_type, const std::vector<DVTask>& tasks,
                    std::string_view label);
  Result<std::vector<data::Bar>> DownloadAndParseDV(const Context& ctx, const std::string& pair,
                                                    const std::string& url);
  Status WriteBars(const Context& ctx, std::string_view data_type, const std::vector<data::Bar>& bars);
  std::string ArchiveSpotURL() const;

  data::LocalBarDB& db_;
  SyncerOptions opts_;
  std::string rest_proxy_;
  std::mutex write_mu_;
  mutable std::mutex warn_mu_;
  bool warned_ = false;
};

}  // namespace tamor::sync::binance
