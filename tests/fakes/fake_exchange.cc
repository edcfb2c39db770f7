/*
 * Serves deterministic fake market data over loopback HTTP: a REST API answering exchangeInfo and
 * klines, a zip archive that builds monthly and daily kline files from each request path, and a
 * forwarding proxy. FakeKline is the one source of prices, so the klines JSON and the archive CSV
 * (FakeKlineCSV, packed by BuildZip) agree for every open time. Each fake keeps its rules in maps
 * guarded by its own mutex. Setters may be called while the server runs, and handlers read the
 * rules under that lock before any waiting or building.
 */
#include "tests/fakes/fake_exchange.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tamor::fakes {
namespace {

constexpr int64_t kDefaultFirstOpen = 1502928000000;  // 2017-08-17 00:00 UTC

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Converts a proleptic Gregorian year, month and day into days since the Unix epoch. Years are
// counted from March so the leap day falls last, then grouped into 400-year eras of 146097 days.
// The constant 719468 moves day zero from the March-based origin to the epoch.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  // January and February count as months 11 and 12 of the previous year, so the leap day is the
  // last day of a counted year.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int>(doe) - 719468;
}

}  // namespace

// Only "1m" and "1h" are recognised; "1d" and any other text, including an empty one, give a day.
int64_t IntervalMillis(const std::string& interval) {
  if (interval == "1m") return 60'000;
  if (interval == "1h") return 3'600'000;
  return 86'400'000;
}

// Values come only from the interval index k = open_ms / interval, so the same inputs give the
// same kline everywhere. For example, with "1d" and open_ms 0, k is 0: open is base, close is base
// - 0.75, high is base + 1, low is base - 1.75, volume is 10 and quote volume is 20.
FakeKlineValues FakeKline(const std::string& pair, const std::string& interval, int64_t open_ms) {
  const int64_t k = open_ms / IntervalMillis(interval);
  // The per-pair offset from std::hash lies in 0..99. It is stable within one process, so the API
  // and the archive agree, but it need not match across standard libraries.
  const double base = 100.0 + static_cast<double>(std::hash<std::string>{}(pair) % 100);
  FakeKlineValues v;
  v.open_ms = open_ms;
  v.open = base + static_cast<double>(k % 97) * 0.5;
  v.close = v.open + static_cast<double>(k % 7 - 3) * 0.25;
  v.high = std::max(v.open, v.close) + 1;
  v.low = std::min(v.open, v.close) - 1;
  v.volume = 10 + static_cast<double>(k % 13);
  v.quote_volume = v.volume * 2;
  return v;
}

// Builds the archive in a growable in-memory source and aborts the process on any libzip failure,
// so a test never gets a half-built zip.
std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) std::abort();
  // zip_close frees its source unless it holds an extra reference. Keeping src here lets the
  // written archive bytes be read back after closing.
  zip_source_keep(src);
  for (const auto& [name, content] : entries) {
    // libzip frees this copy after the archive is written, because the freep argument is 1.
    auto* copy = static_cast<char*>(std::malloc(content.size() + 1));
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* s = zip_source_buffer(za, copy, content.size(), 1);
    if (zip_file_add(za, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) std::abort();
  }
  if (zip_close(za) < 0) std::abort();
  std::string out;
  // After zip_close the source holds the finished archive, which is sized by seeking to its end
  // and then read from the start.
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(src);
  zip_source_seek(src, 0, SEEK_SET);
  out.resize(static_cast<size_t>(size));
  zip_source_read(src, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&err);
  return out;
}

// Emits one row per step for open times in [from_ms, to_ms). An empty range gives only the
// optional header. For example, "1h" from 0 to 7200000 gives opens 0 and 3600000, with close times
// 3599999 and 7199999.
std::string FakeKlineCSV(const std::string& pair, const std::string& interval, int64_t from_ms, int64_t to_ms,
                         bool micros, bool header) {
  std::string out;
  if (header) {
    out += "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
           "taker_buy_quote_volume,ignore\n";
  }
  const int64_t step = IntervalMillis(interval);
  for (int64_t t = from_ms; t < to_ms; t += step) {
    const auto v = FakeKline(pair, interval, t);
    // Open and close times are scaled together when micros is set. The trade count is fixed at
    // 100, both taker volumes at 1 and the ignore field at 0.
    out += fmt::format("{},{},{},{},{},{},{},{},100,1,1,0\n", micros ? t * 1000 : t, v.open, v.high, v.low, v.close,
                       v.volume, (t + step - 1) * (micros ? 1000 : 1), v.quote_volume);
  }
  return out;
}

// ---- REST API -------------------------------------------------------------------------------

FakeExchangeAPI::FakeExchangeAPI() {
  // The default exchangeInfo lists BTCUSDT, ETHUSDT and BNBUSDT, all TRADING against USDT.
  nlohmann::json syms = nlohmann::json::array();
  for (const char* s : {"BTC", "ETH", "BNB"}) {
    syms.push_back({{"symbol", std::string(s) + "USDT"}, {"status", "TRADING"}, {"baseAsset", s}, {"quoteAsset", "USDT"}});
  }
  info_body_ = nlohmann::json{{"symbols", syms}}.dump();
  server_.Get("/api/v3/exchangeInfo", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(mu_);
    res.status = info_status_;
    res.set_content(info_body_, "application/json");
  });
  server_.Get("/api/v3/klines", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string pair = req.get_param_value("symbol");
    const std::string interval = req.get_param_value("interval");
    // All four query values are parsed with std::stoll, so each must be present and numeric.
    const int64_t start = std::stoll(req.get_param_value("startTime"));
    const int64_t end = std::stoll(req.get_param_value("endTime"));
    const int64_t limit = std::stoll(req.get_param_value("limit"));
    std::chrono::milliseconds delay;
    int64_t first;
    {
      std::lock_guard lk(mu_);
      delay = delay_;
      auto f = first_open_.find(pair);
      first = f == first_open_.end() ? kDefaultFirstOpen : f->second;
      // A failing pair is answered before the delay, so FailPair replies come at once even when
      // SetDelay is set.
      if (auto it = failing_.find(pair); it != failing_.end()) {
        res.status = it->second.first;
        res.set_content(it->second.second, "text/html");
        return;
      }
    }
    // If the server stops during the delay, the handler returns without setting content.
    if (delay.count() > 0 && !server_.WaitOrStop(delay)) return;
    const int64_t step = IntervalMillis(interval);
    const int64_t now = NowMillis();
    int64_t t = std::max(start, first);
    // Rounds up to the pair's own grid from its first open time. For example, with first 1000,
    // step 60000 and start 50000, (49000 + 59999) / 60000 is 1, so t is 61000.
    t = first + (t - first + step - 1) / step * step;  // the first open time at or after start
    nlohmann::json rows = nlohmann::json::array();
    // End is inclusive, future open times are never returned, and at most limit rows are sent. If
    // end is before the first open time, the reply is an empty array with status 200.
    for (; t <= end && t <= now && static_cast<int64_t>(rows.size()) < limit; t += step) {
      const auto v = FakeKline(pair, interval, t);
      // Prices and volumes go out as decimal strings, while open time, close time (open + step -
      // 1) and count are JSON numbers.
      rows.push_back({t, fmt::format("{}", v.open), fmt::format("{}", v.high), fmt::format("{}", v.low),
                      fmt::format("{}", v.close), fmt::format("{}", v.volume), t + step - 1,
                      fmt::format("{}", v.quote_volume), 100, "1", "1", "0"});
    }
    res.set_content(rows.dump(), "application/json");
  });
}

void FakeExchangeAPI::SetExchangeInfo(std::string body, int status) {
  std::lock_guard lk(mu_);
  info_body_ = std::move(body);
  info_status_ = status;
}

void FakeExchangeAPI::SetFirstOpen(const std::string& pair, int64_t open_ms) {
  std::lock_guard lk(mu_);
  first_open_[pair] = open_ms;
}

void FakeExchangeAPI::FailPair(const std::string& pair, int status, std::string body) {
  std::lock_guard lk(mu_);
  failing_[pair] = {status, std::move(body)};
}

void FakeExchangeAPI::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  delay_ = d;
}

// Filters the server's full request log by exact path, so requests to exchangeInfo or unknown
// routes are left out.
std::vector<ReceivedRequest> FakeExchangeAPI::KlineRequests() const {
  std::vector<ReceivedRequest> out;
  for (auto& r : server_.Requests()) {
    if (r.path == "/api/v3/klines") out.push_back(std::move(r));
  }
  return out;
}

// ---- Archive --------------------------------------------------------------------------------

FakeArchive::FakeArchive() {
  // The rules apply in a fixed order: the blanket status, an explicit file, a stalled path,
  // missing paths, and finally a file generated from the path.
  server_.Fallback([this](const httplib::Request& req, httplib::Response& res) {
    bool stalled = false;
    {
      std::lock_guard lk(mu_);
      // seen_ advances only while a blanket status is set. With after 2, the first two requests
      // since SetAllStatus are served normally and every later one gets the status.
      if (all_status_ != 0 && ++seen_ > status_after_) {
        res.status = all_status_;
        return;
      }
      if (auto it = files_.find(req.path); it != files_.end()) {
        res.set_content(it->second, "application/zip");
        return;
      }
      // A stalled path wins over SetMissing and SetAllMissing, but an explicit SetFile still comes
      // first.
      stalled = stalled_.count(req.path) > 0;
      if (!stalled && (all_missing_ || missing_.count(req.path) > 0)) {
        res.status = 404;
        return;
      }
    }
    if (stalled) {
      // Holds the connection for up to an hour or until the server stops, then answers 503 either
      // way.
      server_.WaitOrStop(std::chrono::hours(1));
      res.status = 503;
      return;
    }
    // /data/spot/monthly/klines/<P>/<I>/<P>-<I>-YYYY-MM.zip or daily/.../<P>-1m-YYYY-MM-DD.zip
    const std::string& p = req.path;
    const size_t slash = p.rfind('/');
    const std::string file = p.substr(slash + 1);
    std::vector<std::string> parts;
    // Splits the file name at every '-' and '.'. For example, a monthly name <P>-<I>-YYYY-MM.zip
    // gives five parts: pair, interval, year, month and "zip".
    for (size_t b = 0, e; b <= file.size(); b = e + 1) {
      e = file.find_first_of("-.", b);
      if (e == std::string::npos) e = file.size();
      parts.push_back(file.substr(b, e - b));
    }
    const bool monthly = p.find("/monthly/") != std::string::npos;
    // Names with too few parts answer 404 instead of being parsed.
    if (parts.size() < (monthly ? 5u : 6u)) {
      res.status = 404;
      return;
    }
    const std::string pair = parts[0], interval = parts[1];
    const int y = std::stoi(parts[2]);
    const unsigned m = static_cast<unsigned>(std::stoi(parts[3]));
    int64_t from, to;
    if (monthly) {
      from = DaysFromCivil(y, m, 1) * 86'400'000;
      // The month's end is the first day of the next month, and December rolls to January of the
      // next year.
      to = DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) * 86'400'000;
    } else {
      const unsigned d = static_cast<unsigned>(std::stoi(parts[4]));
      from = DaysFromCivil(y, m, d) * 86'400'000;
      to = from + 86'400'000;
    }
    const std::string name = file.substr(0, file.size() - 4) + ".csv";
    // The range is clipped at the current time, so the current period holds only past klines and a
    // future one gives a zip with an empty CSV. The entry name swaps the ".zip" ending for ".csv".
    res.set_content(BuildZip({{name, FakeKlineCSV(pair, interval, from, std::min(to, NowMillis()))}}), "application/zip");
  });
}

void FakeArchive::SetFile(const std::string& path, std::string zip_bytes) {
  std::lock_guard lk(mu_);
  files_[path] = std::move(zip_bytes);
}
void FakeArchive::SetMissing(const std::string& path) {
  std::lock_guard lk(mu_);
  missing_.insert(path);
}
void FakeArchive::SetAllMissing(bool missing) {
  std::lock_guard lk(mu_);
  all_missing_ = missing;
}
void FakeArchive::SetAllStatus(int status, size_t after) {
  std::lock_guard lk(mu_);
  all_status_ = status;
  status_after_ = after;
  seen_ = 0;
}
void FakeArchive::SetStalled(const std::string& path) {
  std::lock_guard lk(mu_);
  stalled_.insert(path);
}
std::vector<std::string> FakeArchive::Paths() const {
  std::vector<std::string> out;
  for (const auto& r : server_.Requests()) out.push_back(r.path);
  return out;
}

// ---- Proxy ----------------------------------------------------------------------------------

FakeProxy::FakeProxy() {
  server_.Fallback([](const httplib::Request& req, httplib::Response& res) {
    // Absolute form: http://host:port/path?query
    const std::string& t = req.target;
    if (!t.starts_with("http://")) {
      res.status = 400;
      return;
    }
    const size_t path_at = t.find('/', 7);
    const std::string authority = t.substr(7, path_at - 7);
    const std::string rest = path_at == std::string::npos ? "/" : t.substr(path_at);
    const size_t colon = authority.rfind(':');
    // The port follows the last ':' in the authority, and 80 is used when none is given.
    httplib::Client up(authority.substr(0, colon), colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1)));
    httplib::Headers h;
    for (const auto& [k, v] : req.headers) {
      // Only User-Agent is passed upstream, so other client headers never reach the target.
      if (k == "User-Agent") h.emplace(k, v);
    }
    // Every method is forwarded as a GET. A failed upstream connection answers 502, otherwise the
    // upstream status, body and Content-Type are relayed.
    auto r = up.Get(rest, h);
    if (!r) {
      res.status = 502;
      return;
    }
    res.status = r->status;
    res.set_content(r->body, r->get_header_value("Content-Type"));
  });
}

// Includes targets the proxy refused with 400, since the server logs every request before
// dispatch.
std::vector<std::string> FakeProxy::Targets() const {
  std::vector<std::string> out;
  for (const auto& r : server_.Requests()) out.push_back(r.target);
  return out;
}

}  // namespace tamor::fakes
