// Fakes of the crypto exchange for the synchroniser's tests and bench: its REST API
// (exchangeInfo and klines), its bulk archive of zip files, and a loopback HTTP proxy that
// records what passed through it. All on 127.0.0.1.
//
// Klines are deterministic per pair, interval and open time (FakeKline), so the REST API and
// the archive agree and a test can compute what the store must hold. A pair has klines from
// its first open time (default 2017-08-17) up to the current time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tamor::fakes {

struct FakeKlineValues {
  int64_t open_ms = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0, quote_volume = 0;
};
// The kline of a pair and interval ("1d", "1h", "1m") opening at open_ms.
FakeKlineValues FakeKline(const std::string& pair, const std::string& interval, int64_t open_ms);
int64_t IntervalMillis(const std::string& interval);

// A zip archive in memory holding the given entries (name -> content).
std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& entries);
// The archive's CSV of one pair and interval for [from_ms, to_ms): 12 fields a row, open
// times in milliseconds (or microseconds), an "open_time" header row when asked.
std::string FakeKlineCSV(const std::string& pair, const std::string& interval, int64_t from_ms, int64_t to_ms,
                         bool micros = false, bool header = false);

class FakeExchangeAPI {
 public:
  FakeExchangeAPI();
  std::string BaseURL() const { return server_.BaseURL(); }
  FakeHttpServer& server() { return server_; }

  // The exchangeInfo reply's body and status (default: a few TRADING USDT pairs).
  void SetExchangeInfo(std::string body, int status = 200);
  // The first kline of a pair (Unix ms); others start 2017-08-17.
  void SetFirstOpen(const std::string& pair, int64_t open_ms);
  // Replies for every klines request of a pair: status and body.
  void FailPair(const std::string& pair, int status, std::string body);
  // Holds every klines request back until the server stops or the delay passes.
  void SetDelay(std::chrono::milliseconds d);
  // The klines requests seen so far (ReceivedRequest of the server).
  std::vector<ReceivedRequest> KlineRequests() const;

 private:
  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::string info_body_;
  int info_status_ = 200;
  std::map<std::string, int64_t> first_open_;
  std::map<std::string, std::pair<int, std::string>> failing_;
  std::chrono::milliseconds delay_{0};
};

class FakeArchive {
 public:
  FakeArchive();
  std::string BaseURL() const { return server_.BaseURL(); }
  FakeHttpServer& server() { return server_; }

  // Every monthly and daily kline file is made on request from FakeKline, unless one of the
  // rules below names its path ("/data/spot/...").
  void SetFile(const std::string& path, std::string zip_bytes);
  void SetMissing(const std::string& path);
  // Every file not set explicitly answers 404.
  void SetAllMissing(bool missing);
  // Every request after the first `after` answers this status (0: no such rule).
  void SetAllStatus(int status, size_t after = 0);
  void SetStalled(const std::string& path);
  std::vector<std::string> Paths() const;

 private:
  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::set<std::string> missing_, stalled_;
  bool all_missing_ = false;
  int all_status_ = 0;
  size_t status_after_ = 0;
  size_t seen_ = 0;
};

// An HTTP proxy on 127.0.0.1: forwards absolute-form requests to their host and keeps the
// request targets it saw.
class FakeProxy {
 public:
  FakeProxy();
  std::string URL() const { return server_.BaseURL(); }
  std::vector<std::string> Targets() const;
  std::vector<ReceivedRequest> Requests() const { return server_.Requests(); }

 private:
  FakeHttpServer server_;
};

}  // namespace tamor::fakes
