// The bulk archive phases of LocalSyncer: plan the monthly and daily zip files whose bars the
// store lacks, probe the first, download the rest with 8 workers, unpack and parse each in
// memory, and write each file's bars in one upsert under write_mu_.
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "engine/common/http_client.h"
#include "engine/common/timeutil.h"
#include "engine/common/worker_pool.h"
#include "engine/sync/binance/syncer.h"

namespace tamor::sync::binance {
namespace {

using namespace std::chrono;

// Upper-cases ASCII letters for log tags; for example, "hourly" becomes "HOURLY".
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Only space, tab, CR and LF count as blanks here.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The whole trimmed field must be a finite number. For example, " 1.5\r" gives 1.5, while "",
// "1.5x" or an infinite value gives nullopt.
std::optional<double> ParseNumber(std::string_view s) {
  s = Trim(s);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// One CSV record: false when it is malformed (a quote inside an unquoted field, an
// unterminated quoted field or text after a closing quote).
bool SplitRecord(std::string_view line, std::vector<std::string>& out) {
  // A quoted field may hold commas and doubled quotes, so `a,"b""c",d` gives a, b"c and d. A
  // trailing comma adds an empty last field, so "a," gives "a" and "".
  out.clear();
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += line[i++];
      }
      // After a closing quote, only a comma or the end of the line may follow.
      if (!closed || (i < line.size() && line[i] != ',')) return false;
    } else {
      const size_t end = std::min(line.find(',', i), line.size());
      std::string_view raw = line.substr(i, end - i);
      if (raw.find('"') != std::string_view::npos) return false;
      field.assign(raw);
      i = end;
    }
    out.push_back(std::move(field));
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

// Open times above this value are read as microseconds; times at or below it are read as
// milliseconds.
constexpr int64_t kMicrosFrom = 900'000'000'000'000;

std::string DataVisionHost(std::string_view url) {
  const size_t sep = url.find("://");
  std::string_view rest = sep == std::string_view::npos ? url : url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() != '[') rest = rest.substr(0, rest.find(':'));
  return std::string(rest);
}

// Milliseconds elapsed on the steady clock since the given point.
int64_t Ms(steady_clock::time_point since) {
  return duration_cast<milliseconds>(steady_clock::now() - since).count();
}

}  // namespace

// A line that ends inside the chunk is parsed straight from it. Text after the last '\n' waits in
// partial_ and is joined with the next chunk, so a record split between two zip reads is parsed
// once, whole.
void DVCSVParser::Feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(chunk);
      return;
    }
    if (partial_.empty()) {
      Line(chunk.substr(0, nl));
    } else {
      partial_.append(chunk.substr(0, nl));
      Line(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
}

// Parses a last line that had no newline. Call it after the final Feed, or that line is lost.
void DVCSVParser::Finish() {
  if (!partial_.empty()) Line(partial_);
  partial_.clear();
}

// Lines that are malformed, of the wrong width, headers, out of range or not numeric are dropped
// silently. Only well-formed rows become bars.
void DVCSVParser::Line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;  // blank lines are no records
  // The field vector is reused across lines on the same thread to avoid reallocating it for every
  // row.
  thread_local std::vector<std::string> f;
  if (!SplitRecord(line, f)) return;
  // The first parsed record fixes the column count. Any later record of another width, or any
  // record with fewer than 6 columns, is skipped.
  if (fields_ == 0) fields_ = f.size();
  if (f.size() != fields_ || f.size() < 6) return;
  const std::string_view first = Trim(f[0]);
  if (f[0] == "open_time" || first == "open_time" || first.empty()) return;
  int64_t t = 0;
  // A leading '+' is allowed, and the whole field must be an integer.
  auto [p, ec] = std::from_chars(first.data() + (first.front() == '+' ? 1 : 0), first.data() + first.size(), t);
  if (ec != std::errc() || p != first.data() + first.size()) return;
  // Microseconds are divided by 1'000'000. Milliseconds round toward the earlier second, so
  // 1'700'000'000'123 gives 1'700'000'000 and -1500 gives -2.
  const int64_t secs = t > kMicrosFrom ? t / 1'000'000 : (t >= 0 ? t / 1000 : -((-t + 999) / 1000));
  const SysSeconds when = FromUnix(secs);
  const int year = static_cast<int>(year_month_day{floor<days>(when)}.year());
  // Rows stamped before 2010 or after 2100 are dropped.
  if (year < 2010 || year > 2100) return;
  std::optional<double> v[5];
  for (int i = 0; i < 5; ++i) {
    v[i] = ParseNumber(f[i + 1]);
    // A row whose prices do not read is left out rather than stored as zeros.
    if (!v[i]) return;
  }
  double amount = 0;
  // The column at index 7 is optional. When present it must parse, or the row is dropped; when
  // absent, amount stays 0.
  if (f.size() > 7) {
    auto a = ParseNumber(f[7]);
    if (!a) return;
    amount = *a;
  }
  bars_.push_back(data::Bar{.market_id = data::kMarketCrypto, .symbol = pair_, .time = when, .open = *v[0],
                            .high = *v[1], .low = *v[2], .close = *v[3], .volume = *v[4], .amount = amount});
}

// Parses a whole CSV text in one go, using the same line rules as streamed input.
std::vector<data::Bar> ParseDVCSV(std::string_view csv, std::string_view pair) {
  DVCSVParser p{std::string(pair)};
  p.Feed(csv);
  p.Finish();
  return std::move(p.bars());
}

std::string LocalSyncer::ArchiveSpotURL() const { return opts_.archive_url + "/data/spot"; }

// When the lookup fails, the empty map makes every planned file count as missing.
std::map<std::string, SysSeconds> LocalSyncer::StoredLastBars(const Context& ctx, data::BarKind kind) {
  auto stored = db_.LastBarsForAllSymbols(ctx, kind, data::kMarketCrypto);
  if (!stored) {
    Log("warning", fmt::format("查询已有数据失败，将全量下载: {}", stored.error().message()));
    return {};
  }
  return std::move(*stored);
}

Status LocalSyncer::SyncViaDataVisionMonthly(const Context& ctx, std::string_view data_type,
                                             const std::vector<std::string>& pairs, SysSeconds from, SysSeconds to) {
  // "hourly" maps to 1h and "minute" to 1m; any other type maps to 1d, and the bar kind falls back
  // to daily.
  const std::string_view interval = data_type == "hourly" ? "1h" : data_type == "minute" ? "1m" : "1d";
  const auto kind = data::ParseBarKind(data_type).value_or(data::BarKind::kDaily);
  const auto stored = StoredLastBars(ctx, kind);
  const year_month_day first{floor<days>(from)};
  std::vector<DVTask> tasks;
  for (const auto& pair : pairs) {
    const auto last = stored.find(pair);
    // Months run from the month of from while the month's start is before to. For example, from
    // 2023-03-15 to 2023-05-01 plans March and April.
    for (year_month m = first.year() / first.month(); SysSeconds(sys_days{m / 1}) < to; m += months(1)) {
      // A month is skipped only when the last stored bar is at or after the next month's start. A
      // last bar on April 10 skips March and fetches April again.
      const SysSeconds next_month = sys_days{(m + months(1)) / 1};
      // A month that holds the pair's last stored bar is fetched again whole.
      if (last != stored.end() && last->second >= next_month) continue;
      const int y = static_cast<int>(m.year());
      const unsigned mo = static_cast<unsigned>(m.month());
      tasks.push_back({pair,
                       fmt::format("{}/monthly/klines/{}/{}/{}-{}-{:04d}-{:02d}.zip", ArchiveSpotURL(), pair, interval,
                                   pair, interval, y, mo),
                       fmt::format("{} {:04d}-{:02d}", pair, y, mo)});
    }
  }
  return RunDVTasks(ctx, data_type, tasks, "月度");
}

Status LocalSyncer::SyncViaDataVisionDaily(const Context& ctx, const std::vector<std::string>& pairs, SysSeconds from,
                                           SysSeconds to) {
  const auto stored = StoredLastBars(ctx, data::BarKind::kMinute);
  std::vector<DVTask> tasks;
  for (const auto& pair : pairs) {
    const auto last = stored.find(pair);
    // Each step keeps from's time of day, and floor gives the calendar day. A pair with no stored
    // bars gets one file per day.
    for (SysSeconds d = from; d < to; d += days(1)) {
      const sys_days day = floor<days>(d);
      // The day that holds the last stored bar is fetched again, so a paused run leaves no hole.
      if (last != stored.end() && last->second >= day + days(1)) continue;
      const year_month_day ymd{day};
      const int y = static_cast<int>(ymd.year());
      const unsigned mo = static_cast<unsigned>(ymd.month());
      const unsigned dd = static_cast<unsigned>(ymd.day());
      tasks.push_back({pair,
                       fmt::format("{}/daily/klines/{}/1m/{}-1m-{:04d}-{:02d}-{:02d}.zip", ArchiveSpotURL(), pair, pair,
                                   y, mo, dd),
                       fmt::format("{} {:04d}-{:02d}-{:02d}", pair, y, mo, dd)});
    }
  }
  return RunDVTasks(ctx, "minute", tasks, "日度");
}

// First a single probe file, then a heartbeat thread, then kArchiveWorkers workers over the
// remaining tasks, and last a summary. The counters are guarded by counters_mu. writing is atomic
// because the heartbeat reads it without that lock.
Status LocalSyncer::RunDVTasks(const Context& ctx, std::string_view data_type, const std::vector<DVTask>& tasks,
                               std::string_view label) {
  const std::string type = Upper(data_type);
  if (tasks.empty()) {
    Log("info", fmt::format("[{}] DataVision {}: 所有数据已是最新", type, label));
    return Ok();
  }
  const auto total = static_cast<int64_t>(tasks.size());
  Log("info", fmt::format("[{}] DataVision {}: {} 个文件，并发={}（内存处理，不落盘）", type, label, total, kArchiveWorkers));

  std::mutex counters_mu;
  int64_t finished = 0, failed = 0, no_data = 0, bars_written = 0;
  std::vector<std::string> samples;
  std::atomic<int64_t> writing{0};

  // Logs only the first 20 files, every tenth file and the last one, to keep long runs readable.
  auto file_line = [&](int64_t n, const DVTask& t, size_t bars, std::string_view status, int64_t dl_ms, int64_t wr_ms) {
    if (!(n <= 20 || n % 10 == 0 || n == total)) return;
    if (bars == 0) {
      Log("info", fmt::format("  - [{}/{}] {}  {}  ({}ms)", n, total, t.label, status, dl_ms));
    } else {
      Log("success", fmt::format("  ✓ [{}/{}] {}  +{} K线 下载{}ms 写入{}ms", n, total, t.label, bars, dl_ms, wr_ms));
    }
  };

  // The probe: the first file alone, so an unreachable archive fails at once.
  size_t first_worker_task = 0;
  {
    const DVTask& t = tasks.front();
    Log("info", fmt::format("  → 探测 {} ...", t.label));
    const auto t0 = steady_clock::now();
    auto bars = DownloadAndParseDV(ctx, t.symbol, t.url);
    const int64_t dl = Ms(t0);
    if (!bars) {
      Log("error", fmt::format("DataVision 探测失败 ({}, {}ms): {}", t.label, dl, bars.error().message()));
      Log("error", fmt::format("提示: Data Vision 直连 {}，不走代理", DataVisionHost(opts_.archive_url)));
      return Fail(bars.error());
    }
    // Only a probe that wrote bars counts as finished and moves the workers past task 0. An empty
    // probe leaves first_worker_task at 0, so the workers fetch that first file again.
    if (!bars->empty()) {
      ++writing;
      const auto w0 = steady_clock::now();
      auto st = WriteBars(ctx, data_type, *bars);
      const int64_t wr = Ms(w0);
      --writing;
      if (!st) {
        Log("error", fmt::format("  探测写入失败 {}: {} (写入{}ms)", t.label, st.error().message(), wr));
        return Fail(st.error());
      }
      finished = 1;
      bars_written += static_cast<int64_t>(bars->size());
      Log("success", fmt::format("  ✓ {}  +{} K线 (下载{}ms 写入{}ms)", t.label, bars->size(), dl, wr));
      first_worker_task = 1;
    } else {
      Log("info", fmt::format("  探测 {} 无数据(404), {}ms", t.label, dl));
    }
  }

  // The heartbeat, until the workers are done or the context ends.
  std::mutex hb_mu;
  std::condition_variable hb_cv;
  bool workers_done = false;
  // When the context ends, the heartbeat is woken at once instead of after its interval. The lock
  // keeps that notify from slipping in between the heartbeat's check and its wait.
  auto hb_reg = ctx.OnDone([&] {
    std::lock_guard lk(hb_mu);
    hb_cv.notify_all();
  });
  std::jthread heartbeat([&] {
    std::unique_lock lk(hb_mu);
    while (true) {
      // The wait returns true once the workers are done or the context has ended, which ends the
      // thread. A timeout logs a snapshot of the counters.
      if (hb_cv.wait_for(lk, opts_.heartbeat, [&] { return workers_done || ctx.Done(); })) return;
      int64_t f, b, nd, fl;
      {
        std::lock_guard c(counters_mu);
        f = finished, b = bars_written, nd = no_data, fl = failed;
      }
      Log("info", fmt::format("  ⏳ [{}] 进度 {}/{} | 已写入 {} 根K线 | 无数据 {} | 失败 {} | 正在写入 {}", label, f, total, b,
                              nd, fl, writing.load()));
    }
  });

  // Worker index i maps to task i + first_worker_task. ctx.Done() is passed as the stop check.
  ForEachIndex(
      tasks.size() - first_worker_task, kArchiveWorkers, [&] { return ctx.Done(); },
      [&](size_t i) {
        const DVTask& t = tasks[i + first_worker_task];
        const auto t0 = steady_clock::now();
        auto bars = DownloadAndParseDV(ctx, t.symbol, t.url);
        const int64_t dl = Ms(t0);
        if (!bars) {
          {
            std::lock_guard lk(counters_mu);
            ++finished;
            ++failed;
            // At most 8 failure samples are kept for the summary.
            if (samples.size() < 8) samples.push_back(fmt::format("{} (下载{}ms): {}", t.label, dl, bars.error().message()));
          }
          Log("warning", fmt::format("  ✗ {} 下载失败 ({}ms): {}", t.label, dl, bars.error().message()));
          return;
        }
        if (bars->empty()) {
          int64_t n;
          {
            std::lock_guard lk(counters_mu);
            n = ++finished;
            ++no_data;
          }
          file_line(n, t, 0, "无数据", dl, 0);
          return;
        }
        // Counts writes in progress for the heartbeat; WriteBars itself runs one at a time under
        // write_mu_.
        ++writing;
        const auto w0 = steady_clock::now();
        auto st = WriteBars(ctx, data_type, *bars);
        const int64_t wr = Ms(w0);
        --writing;
        int64_t n;
        {
          std::lock_guard lk(counters_mu);
          n = ++finished;
          if (!st) {
            ++failed;
          } else {
            bars_written += static_cast<int64_t>(bars->size());
          }
        }
        if (!st) {
          Log("warning", fmt::format("  ✗ {} 写入失败 (下载{}ms 写入{}ms): {}", t.label, dl, wr, st.error().message()));
          return;
        }
        file_line(n, t, bars->size(), "OK", dl, wr);
        // Progress is reported on every tenth successful file and on the last one.
        if (n % 10 == 0 || n == total) Progress({std::string(data_type), "", n, total});
      });

  {
    // workers_done is set under hb_mu so the heartbeat cannot miss it. The thread is joined before
    // the locals it refers to go out of scope.
    std::lock_guard lk(hb_mu);
    workers_done = true;
    hb_cv.notify_all();
  }
  heartbeat.join();

  // Files written equals finished minus failed minus no_data.
  Log("success", fmt::format("[{}] DataVision {} 完成：写入 {} 文件，无数据 {}，失败 {}，累计 {} 根K线", type, label,
                             finished - failed - no_data, no_data, failed, bars_written));
  for (const auto& s : samples) Log("warning", fmt::format("  失败样例: {}", s));
  // A cancelled run still logs its summary before failing with the context's error.
  TAMOR_TRY(ctx.Check());
  // The run fails only when nothing was written and at least one file failed. If every file was a
  // 404, it returns Ok.
  if (bars_written == 0 && failed > 0) return Failf("DataVision {}: 全部 {} 个文件下载失败", label, failed);
  return Ok();
}

// The request sets no proxy_url and uses the archive's own time-out and size cap.
Result<std::vector<data::Bar>> LocalSyncer::DownloadAndParseDV(const Context& ctx, const std::string& pair,
                                                               const std::string& url) {
  // Never through the proxy: the archive is reached directly.
  HttpRequest req{.url = url,
                  .display_url = {},
                  .headers = {{"User-Agent", std::string(kUserAgent)}},
                  .body = {},
                  .timeout = opts_.archive_timeout,
                  .proxy_url = {},
                  .max_body_bytes = opts_.max_archive_bytes};
  auto resp = Do(ctx, req);
  if (!resp) {
    if (resp.error().Is(kHttpErrBodyTooLarge)) return WrapErr(resp.error(), "read body");
    return Fail(resp.error());
  }
  // A 404 means the archive has no such file, and it is counted as no data rather than as a
  // failure.
  if (resp->status == 404) return std::vector<data::Bar>{};
  if (resp->status != 200) return Failf("http {}", resp->status);

  zip_error_t zerr;
  zip_error_init(&zerr);
  // With freep set to 0, libzip does not take the buffer, so resp->body must outlive the archive
  // opened over it. It does, because resp lives until this function returns.
  zip_source_t* src = zip_source_buffer_create(resp->body.data(), resp->body.size(), 0, &zerr);
  if (src == nullptr) {
    Error e(fmt::format("unzip: {}", zip_error_strerror(&zerr)));
    zip_error_fini(&zerr);
    return Fail(e);
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    Error e(fmt::format("unzip: {}", zip_error_strerror(&zerr)));
    // When the open fails, the source still belongs to the caller, so it is freed here.
    zip_source_free(src);
    zip_error_fini(&zerr);
    return Fail(e);
  }
  zip_error_fini(&zerr);
  // zip_discard closes the read-only archive on every return path below.
  struct Closer {
    zip_t* z;
    ~Closer() { zip_discard(z); }
  } closer{za};

  const zip_int64_t entries = zip_get_num_entries(za, 0);
  // Entries that are not .csv are skipped. The first .csv entry is parsed and returned; an archive
  // with none yields no bars.
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr || !std::string_view(name).ends_with(".csv")) continue;
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (zf == nullptr) return Failf("open {}: {}", name, zip_strerror(za));
    DVCSVParser parser(pair);
    std::string buf(size_t{1} << 16, '\0');
    size_t total = 0;
    Status st = Ok();
    while (true) {
      // Cancellation is checked before each read of up to 64 KiB.
      if (ctx.Done()) {
        st = Fail(*ctx.Err());
        break;
      }
      const zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
      if (got < 0) {
        st = Failf("read {}: {}", name, zip_file_strerror(zf));
        break;
      }
      if (got == 0) break;
      total += static_cast<size_t>(got);
      // The uncompressed bytes read so far are checked against max_csv_bytes after each chunk.
      if (total > opts_.max_csv_bytes) {
        st = Failf("read {}: uncompressed data exceeds {} bytes", name, opts_.max_csv_bytes);
        break;
      }
      parser.Feed(std::string_view(buf.data(), static_cast<size_t>(got)));
    }
    zip_fclose(zf);
    if (!st) return Fail(st.error());
    parser.Finish();
    return std::move(parser.bars());
  }
  return std::vector<data::Bar>{};
}

// write_mu_ makes the probe's writes and the workers' writes one at a time. Any type other than
// hourly or minute fails without writing.
Status LocalSyncer::WriteBars(const Context& ctx, std::string_view data_type, const std::vector<data::Bar>& bars) {
  std::lock_guard lk(write_mu_);
  if (data_type == "hourly") return db_.UpsertHourlyBars(ctx, bars);
  if (data_type == "minute") return db_.UpsertMinuteBars(ctx, bars);
  return Failf("unsupported sync type: {}", data_type);
}

}  // namespace tamor::sync::binance
