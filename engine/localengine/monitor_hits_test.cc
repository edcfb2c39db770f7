/*
 * Tests gating and commitment of scan hits against the fixture engine's user database, and the
 * digest and hit clearing that run through Engine. HitsTest adds helpers that open holdings, read
 * them back, commit hits with the clock set to a given Unix time, and list hits as
 * "symbol:signal:status" keys. DigestTest points a feishu webhook at a fake robot and scripts the
 * fake service's scan reply, so that RunMonitorOnce commits hits and then reaches the digest. The
 * timestamp constants place commitments inside Friday's session, after its close, on Saturday and
 * on Monday. The commitment test walks through them in order, each step relying on what the steps
 * before it stored.
 */
#include "engine/localengine/monitor_hits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "engine/data/sqlite/holdings.h"
#include "engine/data/sqlite/monitor.h"
#include "engine/data/sqlite/settings.h"
#include "engine/localengine/holdings.h"
#include "engine/localengine/monitor_test_support.h"
#include "tests/fakes/fake_robot.h"
#include "tests/fakes/fake_website.h"

namespace tamor::localengine {
namespace {

using backtest::MonitorScanHit;
using backtest::SymbolSignalStates;
using ::testing::ElementsAre;

// 2024-05-31 is a Friday; Shanghai is UTC+8.
constexpr int64_t kFriSession = 1717120800;  // 10:00 in Shanghai
// After Friday's A-share session, so the first commitment at this time settles Friday's previews.
constexpr int64_t kFriSettle = 1717143000;   // 16:10 in Shanghai
// Session hours on a day with no session: the commitment below treats this as a settle scan of
// Friday's bar, not as a preview.
constexpr int64_t kSatMorning = 1717207200;  // Saturday 2024-06-01, 10:00 in Shanghai
constexpr int64_t kMonSession = 1717380000;  // Monday 2024-06-03, 10:00 in Shanghai

// Appends ":status" only when a status is set, so gated hits (no status) and committed hits go
// through the same helper.
std::vector<std::string> Keys(const std::vector<MonitorScanHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.symbol + ":" + h.signal + (h.status.empty() ? "" : ":" + h.status));
  return out;
}

class HitsTest : public ScanFixture {
 protected:
  // Entry and average price are both 10, so the stop-loss cases below read directly as
  // percentages: 9.4 is a 6 % loss. Returns 0 after a failed expectation so the test can go on.
  int64_t Hold(const std::string& task, const std::string& symbol, bool pending = false) {
    auto id = sqlite::CreateUserHolding(engine_->UserDB(), ctx_,
                                        {.task_id = task,
                                         .symbol = symbol,
                                         .status = "open",
                                         .qty = 1,
                                         .pyramid_level = 1,
                                         .avg_price = 10,
                                         .entry_price = 10,
                                         .entry_time = "2024-05-20",
                                         .exit_pending = pending});
    EXPECT_TRUE(id) << id.error().message();
    return id ? *id : 0;
  }
  // Falls back to a default holding when the read fails or finds nothing, so the checks fail
  // rather than dereference an empty result.
  data::UserHolding Holding(int64_t id) {
    auto h = sqlite::GetUserHolding(engine_->UserDB(), ctx_, id);
    EXPECT_TRUE(h && *h);
    return h && *h ? **h : data::UserHolding{};
  }
  // The task id is the persist id, and `now` serves both as run_at and as the clock, with the
  // default Shanghai exchange zone.
  CommittedHits Commit(const data::MonitorTask& t, int64_t now, const std::vector<MonitorScanHit>& hits,
                       const SymbolSignalStates& next = {}) {
    return CommitMonitorHits(engine_->UserDB(), ctx_, t.id, hits, next, t, now, FromUnix(now));
  }
  // Stored hits always carry a status, so it is always appended. The order is the one Hits
  // returns; the expectations below show the newest saved first.
  std::vector<std::string> StoredKeys(const std::string& task) {
    std::vector<std::string> out;
    for (const auto& h : Hits(task)) out.push_back(h.symbol + ":" + h.signal + ":" + h.status);
    return out;
  }
};

// With entry price 10, a 5 % stop loss exits at prices below 9.5: 9.4 exits, 9.6 does not.
backtest::SDLStrategyDef StopLoss5() {
  backtest::SDLStrategyDef d = SignalStrategy();
  d.position.params = Json{{"stop_loss_pct", 5}};
  return d;
}

// X's exit is dropped because X is not held. H's exit is kept and marks its holding. Y's entry
// passes because "p" is not a holdings monitor. K gets a risk exit, M does not, and P is skipped
// because it is already pending.
TEST_F(HitsTest, ExitsOnlyForWhatIsHeldAndRiskExits) {
  const data::MonitorTask t = Put({.id = "p", .market_id = 3, .symbols_json = R"(["H"])"});
  const int64_t held = Hold("p", "H");
  const int64_t falling = Hold("p", "K");
  const int64_t steady = Hold("p", "M");
  const int64_t pending = Hold("p", "P", true);
  const std::vector<MonitorScanHit> hits = {
      {.symbol = "X", .signal = "exit", .price = 5},
      {.symbol = "H", .signal = "exit", .price = 9},
      {.symbol = "Y", .signal = "entry", .price = 7},
  };
  // These states price the risk exits, since no hit names K, M or P. P's price of 1 would trip the
  // stop, but its holding is already pending.
  const SymbolSignalStates next = {{"K", {.last_price = 9.4}}, {"M", {.last_price = 9.6}}, {"P", {.last_price = 1}}};
  const SysSeconds now = FromUnix(kT0);
  auto kept = GateMonitorHits(engine_->UserDB(), ctx_, hits, next, t, StopLoss5(), now);
  // The input hits keep their order, and risk exits are appended after them.
  EXPECT_THAT(Keys(kept), ElementsAre("H:exit", "Y:entry", "K:exit"));
  EXPECT_EQ(kept[2].price, 9.4);
  // A risk exit carries no bar time; it is dated now's local day and has no indicator values.
  EXPECT_EQ(kept[2].time, LocalDateKey(now));
  EXPECT_TRUE(kept[2].indicator_values.empty());
  EXPECT_EQ(Holding(held).exit_reason, "signal_exit");
  EXPECT_TRUE(Holding(held).exit_pending);
  EXPECT_EQ(Holding(falling).exit_reason, "stop_loss");
  EXPECT_FALSE(Holding(steady).exit_pending) << "9.6 is a loss of 4 %";
  EXPECT_EQ(Holding(pending).exit_reason, "") << "no second check while pending";

  // A holdings monitor keeps exits only; its holdings are the parent's.
  const data::MonitorTask child = Put({.id = "c", .market_id = 3, .target_mode = "holdings", .parent_task_id = "p"});
  // This is the child's own gate, reading the parent's holdings. The entry is dropped and M's exit
  // is kept. K, H and P are pending from the first call and M is exited here, so no risk exit is
  // appended.
  kept =
      GateMonitorHits(engine_->UserDB(), ctx_,
                      {{.symbol = "M", .signal = "entry", .price = 11}, {.symbol = "M", .signal = "exit", .price = 11}},
                      {}, child, SignalStrategy(), now);
  EXPECT_THAT(Keys(kept), ElementsAre("M:exit"));
}

// A daily market-1 task, so its hits go through preview and settlement. Every hit uses Friday's
// bar time, which fixes the day.
TEST_F(HitsTest, PreviewOncePerDayThenSettle) {
  const data::MonitorTask t = Put({.id = "d", .market_id = 1, .symbols_json = R"(["A","B","C"])"});
  const std::string bar = "2024-05-31 00:00:00";
  // Inside the session: one preview per symbol, signal and day, however often it is seen.
  auto c = Commit(t, kFriSession,
                  {{.symbol = "A", .signal = "entry", .price = 10, .time = bar},
                   {.symbol = "A", .signal = "entry", .price = 10.1, .time = bar},
                   {.symbol = "B", .signal = "entry", .price = 20, .time = bar},
                   {.symbol = "C", .signal = "add", .price = 30, .time = bar}});
  // The duplicate A entry yields a single preview. The first price seen (10) is the one stored, as
  // the settle check below shows.
  EXPECT_THAT(Keys(c.preview), ElementsAre("A:entry:preview", "B:entry:preview", "C:add:preview"));
  EXPECT_TRUE(c.confirmed.empty() && c.expired.empty());
  // A scan 15 minutes later sees A again, but A already has a preview for the day, so nothing new
  // is saved and three hits stay stored.
  c = Commit(t, kFriSession + 900, {{.symbol = "A", .signal = "entry", .price = 10.2, .time = bar}});
  EXPECT_TRUE(c.preview.empty());
  EXPECT_EQ(Hits("d").size(), 3u);

  // After the close: A no longer reported but its state holds the entry -> confirmed with the
  // stored price; B's state cleared -> expired; the add not produced again -> expired.
  const SymbolSignalStates next = {{"A", {.entry_active = true, .last_bar_time = bar}},
                                   {"B", {.entry_active = false, .last_bar_time = bar}}};
  // A settle scan with no hits. A is confirmed through its state's entry_active flag, B expires
  // because its flag is false, and C expires because it has no state and is not reported.
  c = Commit(t, kFriSettle, {}, next);
  EXPECT_THAT(Keys(c.confirmed), ElementsAre("A:entry:confirmed"));
  // Confirming A from its state keeps the stored preview's price and time.
  EXPECT_EQ(c.confirmed[0].price, 10);
  EXPECT_EQ(c.confirmed[0].time, bar);
  EXPECT_THAT(Keys(c.expired), ElementsAre("C:add:expired", "B:entry:expired"));
  EXPECT_THAT(StoredKeys("d"), ElementsAre("C:add:expired", "B:entry:expired", "A:entry:confirmed"));

  // A later settle scan that sees B again turns it back; nothing is saved twice.
  c = Commit(t, kFriSettle + 900,
             {{.symbol = "B", .signal = "entry", .price = 21, .time = bar},
              {.symbol = "A", .signal = "entry", .price = 10, .time = bar}},
             next);
  EXPECT_THAT(Keys(c.confirmed), ElementsAre("B:entry:confirmed"));
  EXPECT_EQ(c.confirmed[0].price, 21);
  EXPECT_THAT(StoredKeys("d"), ElementsAre("C:add:expired", "B:entry:confirmed", "A:entry:confirmed"));

  // The clock stepped back into Friday's session: the day is settled, no new preview.
  c = Commit(t, kFriSession, {{.symbol = "A", .signal = "entry", .price = 10, .time = bar}});
  EXPECT_TRUE(c.preview.empty());
  // Saturday, at session hours: a settle scan of Friday's bar, which has nothing left to do.
  c = Commit(t, kSatMorning, {{.symbol = "A", .signal = "entry", .price = 10, .time = bar}}, next);
  EXPECT_TRUE(c.preview.empty() && c.confirmed.empty() && c.expired.empty());
  EXPECT_EQ(Hits("d").size(), 3u);
  // Monday's session: a new day's bar gives a new preview.
  c = Commit(t, kMonSession, {{.symbol = "A", .signal = "entry", .price = 11, .time = "2024-06-03 00:00:00"}});
  EXPECT_THAT(Keys(c.preview), ElementsAre("A:entry:preview"));
}

// An hourly market-1 task confirms at once. Once its hit is marked applied, the same bar's hit is
// saved again as a new confirmed one, because an applied hit does not block it.
TEST_F(HitsTest, AppliedHitsAreFinalAndOtherMonitorsConfirmAtOnce) {
  const data::MonitorTask t = Put({.id = "h1", .market_id = 1, .symbols_json = R"(["A"])", .timeframe = "1h"});
  const std::string bar = "2024-05-31 02:00:00";
  auto c = Commit(t, kFriSession, {{.symbol = "A", .signal = "add", .price = 10, .time = bar}});
  EXPECT_THAT(Keys(c.confirmed), ElementsAre("A:add:confirmed")) << "hourly tasks settle at once";
  ASSERT_TRUE(sqlite::UpdateMonitorHitStatus(engine_->UserDB(), ctx_, Hits("h1")[0].id, "applied"));
  c = Commit(t, kFriSession + 3600, {{.symbol = "A", .signal = "add", .price = 10.5, .time = bar}});
  EXPECT_THAT(Keys(c.confirmed), ElementsAre("A:add:confirmed"));
  EXPECT_THAT(StoredKeys("h1"), ElementsAre("A:add:confirmed", "A:add:applied"));
}

// ---- Digest ----

class DigestTest : public HitsTest {
 protected:
  // Enables feishu at the fake robot's hook and sets the fixture clock to Friday after the close,
  // so scans of market-1 tasks commit in the settle phase.
  void SetUp() override {
    HitsTest::SetUp();
    MonitorNotificationConfig cfg;
    cfg.feishu = {.enabled = true, .webhook_url = robot_.URL("/feishu/hook/abc")};
    ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(cfg));
    clock_ = kFriSettle;
  }
  // A market-1 task whose scan reports one entry of its own symbol.
  void PutNotifier(const std::string& id, const std::string& channels = R"(["feishu"])") {
    Put({.id = id,
         .market_id = 1,
         .symbols_json = Json(std::vector<std::string>{id}).dump(),
         .notification_channels_json = channels});
  }
  // Each entry has price 1 and Friday's bar time, and the reply carries no states.
  void ReplyEntries(const std::vector<std::string>& symbols) {
    Json hits = Json::array();
    for (const auto& s : symbols)
      hits.push_back(Json{{"symbol", s}, {"signal", "entry"}, {"price", 1}, {"time", "2024-05-31 00:00:00"}});
    svc_.SetMonitorScanReply(200, fakes::FakeEngineService::MonitorScanReply(0, hits, Json::object()));
  }
  // Dereferences directly because the read is expected to succeed. The default "" means no digest
  // was sent.
  std::string DigestDay() { return *sqlite::GetSetting(engine_->UserDB(), ctx_, kMonitorDigestDayKey, ""); }

  fakes::FakeRobot robot_;
};

// Two tasks scan at once. The robot handler waits up to 200 ms so that both scans reach the digest
// while the first send is still open, yet only one request may arrive.
TEST_F(DigestTest, OneDigestForTwoCommittingScans) {
  PutNotifier("s1");
  PutNotifier("s2");
  ReplyEntries({"s1", "s2"});
  robot_.server().Handle("POST", "/feishu/hook/abc", [&](const httplib::Request&, httplib::Response& res) {
    robot_.server().WaitOrStop(std::chrono::milliseconds(200));  // both scans reach the digest
    res.set_content(R"({"code":0,"msg":"ok"})", "application/json");
  });
  std::thread other([&] { EXPECT_TRUE(engine_->RunMonitorOnce(ctx_, "s1")); });
  EXPECT_TRUE(engine_->RunMonitorOnce(ctx_, "s2"));
  other.join();
  EXPECT_EQ(robot_.server().RequestCount(), 1u);
  // A sent digest records the day's local date key, and that key stops later sends on the same
  // day.
  EXPECT_EQ(DigestDay(), LocalDateKey(FromUnix(kFriSettle)));
  // Later scans of the day send nothing more.
  ReplyEntries({"s1", "s3"});
  EXPECT_TRUE(engine_->RunMonitorOnce(ctx_, "s1"));
  EXPECT_EQ(robot_.server().RequestCount(), 1u);
}

// The robot answers 500. The scan fails with the HTTP message and stores it as last_error, but its
// hit and trigger count stay. The digest day stays empty, so the next scan, by s2, sends again.
TEST_F(DigestTest, AFailedSendIsTheScansErrorAndTheNextScanTriesAgain) {
  PutNotifier("s1");
  PutNotifier("s2");
  robot_.Answer(500, "robot down", "text/plain");
  ReplyEntries({"s1"});
  auto r = engine_->RunMonitorOnce(ctx_, "s1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "notify HTTP 500: robot down");
  EXPECT_EQ(Task("s1").last_error, "notify HTTP 500: robot down");
  EXPECT_EQ(Hits("s1").size(), 1u) << "the hits stay committed";
  EXPECT_EQ(Task("s1").trigger_count, 1);
  EXPECT_EQ(DigestDay(), "");

  robot_.Answer(200, R"({"code":0})");
  ReplyEntries({"s2"});
  ASSERT_TRUE(engine_->RunMonitorOnce(ctx_, "s2"));
  // Two requests in all: the failed one and the retry.
  EXPECT_EQ(robot_.server().RequestCount(), 2u);
  EXPECT_EQ(DigestDay(), LocalDateKey(FromUnix(kFriSettle)));
}

// A wecom-only task makes no robot call, a trade-only task takes no part, and a "both" task with
// feishu sends one digest.
TEST_F(DigestTest, WhoTakesPart) {
  struct Case {
    std::string id, channels, action;
    size_t robot_calls;
  } cases[] = {
      {"wecom", R"(["wecom"])", "notify", 0},
      {"trade", R"(["feishu"])", "trade", 0},
      {"both", R"(["feishu","wecom"])", "both", 1},
  };
  for (const auto& c : cases) {
    (void)sqlite::SetSetting(engine_->UserDB(), ctx_, kMonitorDigestDayKey, "");
    Put({.id = c.id,
         .market_id = 1,
         .symbols_json = R"(["A"])",
         .action_type = c.action,
         .notification_channels_json = c.channels});
    const size_t before = robot_.server().RequestCount();
    ReplyEntries({c.id});
    ASSERT_TRUE(engine_->RunMonitorOnce(ctx_, c.id)) << c.id;
    EXPECT_EQ(robot_.server().RequestCount() - before, c.robot_calls) << c.id;
  }
}

// Each case arranges one way for the notification to fail, then checks the error prefix, the
// stored last_error, the kept hit and the still-empty digest day. The arrangements run in order
// and are not undone.
TEST_F(DigestTest, WebhooksFailingEveryWay) {
  fakes::FakeWebsite site;
  site.SetSessionToken("sess");
  site.ServeWeChatNotify("wrong-template");
  ASSERT_TRUE(sqlite::SetSetting(engine_->UserDB(), ctx_, kWebsiteURLKey, site.BaseURL()));
  struct Case {
    std::string name, channels;
    std::function<void()> arrange;
    std::string error;  // prefix
  } cases[] = {
      {"robot refuses", R"(["feishu"])", [&] { robot_.Answer(200, R"({"code":19001,"msg":"bad sign"})"); },
       "feishu error: bad sign"},
      {"robot gone", R"(["dingtalk"])",
       [&] {
         MonitorNotificationConfig cfg;
         // A dingtalk webhook that the post is expected to fail to reach, as the case's error
         // prefix shows.
         cfg.dingtalk = {.enabled = true, .webhook_url = "http://127.0.0.1:9/dingtalk/robot/send"};
         ASSERT_TRUE(engine_->SaveMonitorNotificationConfig(cfg));
       },
       "http post dingtalk webhook"},
      {"robot disabled", R"(["feishu"])", [&] { ASSERT_TRUE(engine_->SaveMonitorNotificationConfig({})); },
       "飞书 channel is disabled"},
      {"settings unreadable", R"(["feishu"])",
       [&] { ASSERT_TRUE(sqlite::SetSetting(engine_->UserDB(), ctx_, kMonitorNotificationsKey, "{")); },
       "invalid json"},
      {"wechat logged out", R"(["wechat"])", [] {}, "wechat notify: not logged in"},
      {"wechat refused", R"(["wechat"])", [&] { ASSERT_TRUE(engine_->SetAccountSession("sess")); },
       "wechat notify HTTP 400"},
  };
  int n = 0;
  for (const auto& c : cases) {
    c.arrange();
    // A fresh task per case, so each case's hit count starts at zero.
    const std::string id = "w" + std::to_string(n++);
    Put({.id = id, .market_id = 1, .symbols_json = R"(["A"])", .notification_channels_json = c.channels});
    ReplyEntries({id});
    auto r = engine_->RunMonitorOnce(ctx_, id);
    ASSERT_FALSE(r) << c.name;
    EXPECT_THAT(r.error().message(), ::testing::StartsWith(c.error)) << c.name;
    EXPECT_EQ(Task(id).last_error, r.error().message()) << c.name;
    EXPECT_EQ(Hits(id).size(), 1u) << c.name;
    EXPECT_EQ(DigestDay(), "") << c.name;
  }
}

// Saves one hit for m1 and two for m3 and records trigger counts 1 and 2. Clearing market 3
// removes only m3's two hits and resets its count. The stored hit has no status, so its view reads
// "confirmed". Asking again with that hit's id as the second argument returns no hits.
TEST_F(HitsTest, ClearByMarket) {
  Put({.id = "m1", .market_id = 1, .symbols_json = R"(["A"])"});
  Put({.id = "m3", .market_id = 3, .symbols_json = R"(["A"])"});
  for (const char* id : {"m1", "m3", "m3"})
    ASSERT_TRUE(sqlite::SaveMonitorHit(engine_->UserDB(), ctx_,
                                       {.task_id = id, .symbol = "A", .signal = "entry", .hit_time = "2024-05-31"}));
  ASSERT_TRUE(sqlite::FinishMonitorScan(engine_->UserDB(), ctx_, "m1", 1, kT0, ""));
  ASSERT_TRUE(sqlite::FinishMonitorScan(engine_->UserDB(), ctx_, "m3", 2, kT0, ""));
  auto n = engine_->ClearMonitorHits(ctx_, 3);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(Hits("m3").size(), 0u);
  EXPECT_EQ(Hits("m1").size(), 1u);
  EXPECT_EQ(Task("m3").trigger_count, 0);
  EXPECT_EQ(Task("m1").trigger_count, 1);
  auto views = engine_->GetMonitorHits(ctx_, "m1", 0);
  ASSERT_TRUE(views && views->size() == 1);
  EXPECT_EQ((*views)[0].status, "confirmed");
  EXPECT_TRUE(engine_->GetMonitorHits(ctx_, "m1", (*views)[0].id)->empty());
}

}  // namespace
}  // namespace tamor::localengine
