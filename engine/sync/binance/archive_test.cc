/*
 * Tests the kline archive path: the archive CSV parser, fed whole and in three-byte pieces, and
 * LocalSyncer's monthly and daily archive phases run against a fake archive server and an
 * in-memory store. Each fixture test sets up stored bars or fake archive behaviour, such as
 * missing files, error statuses, stalls, or oversized or malformed bodies. It then runs one phase
 * and checks the requested paths, the stored bar counts, the logged lines and the progress
 * records. Those lines and records reach the tests through the callbacks that SyncFixture::Options
 * wires.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/sync/binance/sync_test_support.h"

namespace tamor::sync::binance {
namespace {

using ::testing::HasSubstr;

// Table-driven test in which every case must give the same bars both ways. The cases cover a
// header row with CRLF, microsecond times, rows outside the accepted years, six and seven fields
// that carry no amount, a mix of bad and good rows, and too few fields, which yields no bars.
TEST(ParseDVCSV, RowsTimesAndFields) {
  // t is 2024-03-05 13:00 UTC and ms is its Unix milliseconds; the microsecond case uses ms * 1000
  // and must still come back as t.
  const SysSeconds t = Day(2024, 3, 5) + hours(13);
  const int64_t ms = Ms(t);
  // want lists the bars in row order, each with market id 3 and the symbol given to the parser.
  struct Case {
    std::string name;
    std::string csv;
    std::vector<data::Bar> want;
  } cases[] = {
      {"milliseconds with a header",
       "open_time,open,high,low,close,volume,close_time,quote_volume,count,tb,tq,ignore\n" + std::to_string(ms) +
           ",1.5,2,1,1.75,10,0,17.5,3,0,0,0\r\n",
       {{.market_id = 3, .symbol = "BTCUSDT", .time = t, .open = 1.5, .high = 2, .low = 1, .close = 1.75, .volume = 10, .amount = 17.5}}},
      {"microseconds", std::to_string(ms * 1000) + ",1.5,2,1,1.75,10,0,17.5,3,0,0,0\n",
       {{.market_id = 3, .symbol = "BTCUSDT", .time = t, .open = 1.5, .high = 2, .low = 1, .close = 1.75, .volume = 10, .amount = 17.5}}},
      {"years 2009 and 2101 are skipped",
       "1262303999000,1,1,1,1,1,0,1,0,0,0,0\n4133980800000,1,1,1,1,1,0,1,0,0,0,0\n1262304000000,1,1,1,1,1,0,1,0,0,0,0\n",
       {{.market_id = 3, .symbol = "BTCUSDT", .time = FromUnix(1262304000), .open = 1, .high = 1, .low = 1, .close = 1, .volume = 1, .amount = 1}}},
      {"six fields: no amount", std::to_string(ms) + ",1,2,0.5,1.5,7\n",
       {{.market_id = 3, .symbol = "BTCUSDT", .time = t, .open = 1, .high = 2, .low = 0.5, .close = 1.5, .volume = 7}}},
      {"seven fields: no amount", std::to_string(ms) + ", 1 ,2,0.5,1.5,7,99\n",
       {{.market_id = 3, .symbol = "BTCUSDT", .time = t, .open = 1, .high = 2, .low = 0.5, .close = 1.5, .volume = 7}}},
      {"bad rows are skipped, good ones kept",
       std::to_string(ms) + ",1,2,0.5,1.5,7\n" +            // fixes six fields
           std::to_string(ms) + ",x,2,0.5,1.5,7\n" +         // a price that does not read
           std::to_string(ms) + ",1,2,0.5,1.5,7,8\n" +       // another field count
           std::to_string(ms) + ",1,\"2,0.5,1.5,7\n" +       // bad quoting
           "12.5,1,2,0.5,1.5,7\n" + " ,1,2,0.5,1.5,7\n\n" +  // not an integer, empty
           std::to_string(ms + 60000) + ",\"1\",2,0.5,1.5,7",  // quoted, no final newline
       {{.market_id = 3, .symbol = "BTCUSDT", .time = t, .open = 1, .high = 2, .low = 0.5, .close = 1.5, .volume = 7},
        {.market_id = 3, .symbol = "BTCUSDT", .time = t + minutes(1), .open = 1, .high = 2, .low = 0.5, .close = 1.5, .volume = 7}}},
      {"fewer than six fields", std::to_string(ms) + ",1,2,0.5,1.5\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDVCSV(c.csv, "BTCUSDT"), c.want) << c.name;
    // Fed in pieces of three bytes, the same.
    DVCSVParser p("BTCUSDT");
    // Slices of three bytes split numbers, quotes and the CRLF across Feed calls, and the last
    // slice may be shorter.
    for (size_t i = 0; i < c.csv.size(); i += 3) p.Feed(std::string_view(c.csv).substr(i, 3));
    // The bad-rows case ends without a newline and still expects that row, so Finish comes before
    // reading bars().
    p.Finish();
    EXPECT_EQ(p.bars(), c.want) << c.name << " (in pieces)";
  }
}

// The stored hourly bar on 2024-05-02 lies after the range, so the monthly phase logs that it is
// up to date and requests no file.
TEST_F(SyncFixture, AllMonthsStoredIsUpToDate) {
  // With a stored pair, FetchSymbols uses BTCUSDT instead of the default list.
  AddPairs({"BTCUSDT"});
  store.AddBars(data::BarKind::kHourly, std::vector<data::Bar>{{.market_id = 3, .symbol = "BTCUSDT", .time = Day(2024, 5, 2)}});
  LocalSyncer s(store, Options());
  // The range ends before the current month, so after the monthly phase SyncKlinesHybrid returns
  // before any REST call.
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "hourly", Day(2024, 1, 1), Day(2024, 4, 1)));
  EXPECT_EQ(LogsWith("[HOURLY] DataVision 月度: 所有数据已是最新").size(), 1u);
  EXPECT_TRUE(archive.Paths().empty());
}

// BTCUSDT's last hourly bar is on 2024-02-10, so February is fetched again from its file along
// with March. ETHUSDT has nothing stored, so it starts at January, the month holding Jan 15.
TEST_F(SyncFixture, MonthlyAndDailyPlansFetchAgainThePeriodOfTheLastStoredBar) {
  store.AddBars(data::BarKind::kHourly, std::vector<data::Bar>{{.market_id = 3, .symbol = "BTCUSDT", .time = Day(2024, 2, 10)}});
  store.AddBars(data::BarKind::kMinute, std::vector<data::Bar>{{.market_id = 3, .symbol = "BTCUSDT", .time = Day(2024, 3, 5) + hours(12)}});
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncViaDataVisionMonthly(Context::Background(), "hourly", {"BTCUSDT", "ETHUSDT"}, Day(2024, 1, 15), Day(2024, 4, 1)));
  auto paths = archive.Paths();
  // Files download concurrently, so the request order varies and the paths are sorted.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/data/spot/monthly/klines/BTCUSDT/1h/BTCUSDT-1h-2024-02.zip",
                       "/data/spot/monthly/klines/BTCUSDT/1h/BTCUSDT-1h-2024-03.zip",
                       "/data/spot/monthly/klines/ETHUSDT/1h/ETHUSDT-1h-2024-01.zip",
                       "/data/spot/monthly/klines/ETHUSDT/1h/ETHUSDT-1h-2024-02.zip",
                       "/data/spot/monthly/klines/ETHUSDT/1h/ETHUSDT-1h-2024-03.zip",
                   }));
  // 2024 is a leap year: January, February and March give 91 days of 24 bars.
  EXPECT_EQ(Bars(data::BarKind::kHourly, "ETHUSDT").size(), (31u + 29u + 31u) * 24u);
  // Index 0 is 2024-02-01 00:00, so index 1 is the 01:00 bar with the fake's values; January was
  // not fetched for BTCUSDT.
  EXPECT_EQ(Bars(data::BarKind::kHourly, "BTCUSDT")[1], Expected("BTCUSDT", "1h", Day(2024, 2, 1) + hours(1)));

  // The last minute bar is 2024-03-05 12:00, so March 4 is skipped and March 5 and 6 are fetched;
  // March 7 is the range end.
  ASSERT_TRUE(s.SyncViaDataVisionDaily(Context::Background(), {"BTCUSDT"}, Day(2024, 3, 4), Day(2024, 3, 7)));
  paths = archive.Paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/data/spot/daily/klines/BTCUSDT/1m/BTCUSDT-1m-2024-03-04.zip"), 0);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/data/spot/daily/klines/BTCUSDT/1m/BTCUSDT-1m-2024-03-05.zip"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/data/spot/daily/klines/BTCUSDT/1m/BTCUSDT-1m-2024-03-06.zip"), 1);
  // The day of the last bar is whole again.
  EXPECT_EQ(Bars(data::BarKind::kMinute, "BTCUSDT").size(), 2u * 1440u);
  EXPECT_EQ(archive.server().Requests()[0].Header("User-Agent"), "tamor-engine/1.0");
}

// The January probe gets a 404 and is requested a second time. The month counts as no data, and
// February alone writes 29 × 24 = 696 bars.
TEST_F(SyncFixture, AMissingProbeFileIsAskedAgainAndCountsAsNoData) {
  archive.SetMissing("/data/spot/monthly/klines/BTCUSDT/1h/BTCUSDT-1h-2024-01.zip");
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncViaDataVisionMonthly(Context::Background(), "hourly", {"BTCUSDT"}, Day(2024, 1, 1), Day(2024, 3, 1)));
  EXPECT_EQ(LogsWith("  探测 BTCUSDT 2024-01 无数据(404), ").size(), 1u);
  auto paths = archive.Paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/data/spot/monthly/klines/BTCUSDT/1h/BTCUSDT-1h-2024-01.zip"), 2);
  EXPECT_EQ(LogsWith("BTCUSDT 2024-01  无数据").size(), 1u);
  EXPECT_EQ(LogsWith("[HOURLY] DataVision 月度 完成：写入 1 文件，无数据 1，失败 0，累计 696 根K线").size(), 1u);
}

// 2022-01 through 2024-01 is 25 months. The probe logs without a counter, then [2/25] to [20/25]
// appear, and [25/25] is the last.
TEST_F(SyncFixture, TwentyFiveFilesLogTheFirstTwentyAndTheLast) {
  LocalSyncer s(store, Options());
  ASSERT_TRUE(s.SyncViaDataVisionMonthly(Context::Background(), "hourly", {"BTCUSDT"}, Day(2022, 1, 1), Day(2024, 2, 1)));
  EXPECT_EQ(LogsWith("[HOURLY] DataVision 月度: 25 个文件，并发=8（内存处理，不落盘）").size(), 1u);
  EXPECT_EQ(LogsWith("  ✓ BTCUSDT 2022-01  +744 K线 (下载").size(), 1u);  // the probe
  std::vector<int> numbered;
  for (int n = 1; n <= 25; ++n) {
    if (!LogsWith(fmt::format("[{}/25]", n)).empty()) numbered.push_back(n);
  }
  std::vector<int> want;
  for (int n = 2; n <= 20; ++n) want.push_back(n);
  want.push_back(25);
  EXPECT_EQ(numbered, want);
  std::vector<int64_t> at;
  // Progress here carries no symbol, always totals 25, and lands at 10, 20 and 25.
  for (const auto& p : progress) {
    EXPECT_EQ(p.symbol, "");
    EXPECT_EQ(p.total, 25);
    at.push_back(p.current);
  }
  EXPECT_EQ(at, (std::vector<int64_t>{10, 20, 25}));
  // 761 days × 24 = 18264 bars.
  EXPECT_EQ(Bars(data::BarKind::kHourly, "BTCUSDT").size(), 18264u);  // 365 + 365 + 31 days of 24 hours
}

// March 1 to 11 is ten daily files. The probe's 404 leads to a second request, which fails like
// every other, so all ten fail and the phase returns an error.
TEST_F(SyncFixture, EveryDownloadFailingFailsThePhase) {
  archive.SetAllMissing(true);
  archive.SetAllStatus(500, 1);  // the probe sees 404, every later request 500
  LocalSyncer s(store, Options());
  auto st = s.SyncViaDataVisionDaily(Context::Background(), {"BTCUSDT"}, Day(2024, 3, 1), Day(2024, 3, 11));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "DataVision 日度: 全部 10 个文件下载失败");
  EXPECT_EQ(LogsWith("[MINUTE] DataVision 日度 完成：写入 0 文件，无数据 0，失败 10，累计 0 根K线").size(), 1u);
  // Eight of the ten failures are logged as samples.
  EXPECT_EQ(LogsWith("  失败样例: ").size(), 8u);
  EXPECT_EQ(LogsWith("下载失败").size(), 10u);
  EXPECT_THAT(LogsWith("  失败样例: ")[0].message, HasSubstr("http 500"));
}

// A 403 on the probe stops the phase after one request and logs the hint about connecting directly
// to the archive host.
TEST_F(SyncFixture, AFailedProbeEndsThePhaseWithTheDirectConnectionHint) {
  archive.SetAllStatus(403);
  LocalSyncer s(store, Options());
  auto st = s.SyncViaDataVisionMonthly(Context::Background(), "hourly", {"BTCUSDT"}, Day(2024, 1, 1), Day(2024, 3, 1));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "http 403");
  EXPECT_EQ(LogsWith("提示: Data Vision 直连 127.0.0.1，不走代理").size(), 1u);
  EXPECT_EQ(archive.Paths().size(), 1u);
  // In a run, the failed phase is a warning and the run goes on; the syncer remembers it.
  EXPECT_FALSE(s.HadWarnings());
  // Through SyncKlines, the same phase error is logged as a warning and the call still succeeds.
  ASSERT_TRUE(s.SyncKlines(Context::Background(), "hourly", Day(2024, 1, 1), Day(2024, 3, 1)));
  EXPECT_EQ(LogsWith("DataVision 月度阶段出错: http 403").size(), 1u);
  EXPECT_TRUE(s.HadWarnings());
}

// Feb stalls past 700 ms, Mar exceeds 200000 bytes, Apr is no zip, May's zip holds no CSV (no
// data), and Jun's CSV exceeds 65536 bytes. January alone writes 744 bars.
TEST_F(SyncFixture, StalledOversizedAndNonZipFilesFailAlone) {
  const std::string base = "/data/spot/monthly/klines/BTCUSDT/1h/BTCUSDT-1h-2024-";
  archive.SetStalled(base + "02.zip");
  archive.SetFile(base + "03.zip", std::string(300'000, 'z'));
  archive.SetFile(base + "04.zip", "not a zip");
  archive.SetFile(base + "05.zip", fakes::BuildZip({{"readme.txt", "no klines here"}}));
  archive.SetFile(base + "06.zip", fakes::BuildZip({{"BTCUSDT-1h-2024-06.csv", std::string(70'000, '\n')}}));
  auto o = Options();
  o.archive_timeout = milliseconds(700);
  o.max_archive_bytes = 200'000;
  o.max_csv_bytes = 65'536;
  LocalSyncer s(store, o);
  ASSERT_TRUE(s.SyncViaDataVisionMonthly(Context::Background(), "hourly", {"BTCUSDT"}, Day(2024, 1, 1), Day(2024, 7, 1)));
  // On failure, all logged messages are printed.
  EXPECT_EQ(LogsWith("完成：写入 1 文件，无数据 1，失败 4，累计 744 根K线").size(), 1u) << ::testing::PrintToString(Messages());
  EXPECT_THAT(LogsWith("BTCUSDT 2024-02 下载失败")[0].message, HasSubstr("timeout"));
  EXPECT_THAT(LogsWith("BTCUSDT 2024-03 下载失败")[0].message, HasSubstr("read body: "));
  EXPECT_THAT(LogsWith("BTCUSDT 2024-04 下载失败")[0].message, HasSubstr("unzip: "));
  EXPECT_THAT(LogsWith("BTCUSDT 2024-06 下载失败")[0].message, HasSubstr("exceeds 65536 bytes"));
}

// While February stalls for 600 ms, a heartbeat every 100 ms repeats the counters with January
// done, so it appears at least twice.
TEST_F(SyncFixture, HeartbeatReportsTheCounters) {
  archive.SetStalled("/data/spot/monthly/klines/BTCUSDT/1h/BTCUSDT-1h-2024-02.zip");
  auto o = Options();
  o.heartbeat = milliseconds(100);
  o.archive_timeout = milliseconds(600);
  LocalSyncer s(store, o);
  ASSERT_TRUE(s.SyncViaDataVisionMonthly(Context::Background(), "hourly", {"BTCUSDT"}, Day(2024, 1, 1), Day(2024, 3, 1)));
  auto beats = LogsWith("  ⏳ [月度] 进度 1/2 | 已写入 744 根K线 | 无数据 0 | 失败 0 | 正在写入 0");
  EXPECT_GE(beats.size(), 2u);
}

}  // namespace
}  // namespace tamor::sync::binance
