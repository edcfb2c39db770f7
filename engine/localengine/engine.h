// The local engine service: the one object behind every engine operation the web application
// reaches through the bound methods.
//
// An Engine owns the user database, an optional market store, the five job stores, the monitor
// runner, the synchronisation state and its automatic loop, the table of running assistant
// turns and the cached kline signing key. One exists per process; operations may run from any
// number of threads at once.
//
// New builds the engine in two phases: first everything it owns, then (with the engine whole)
// the background work: the monitor loops come back and, with a market store, the automatic
// synchronisation starts. Close stops every job, loop and assistant turn, waits for them, and
// only then closes the market store and the user database; the destructor closes too. Nothing
// runs on a closed database or a destroyed engine.
//
// The shipped program has no market store: the roads that need one answer with the texts of
// RequireMarketDB, RequireLocalMarketStore and RequireLocalMarketDB.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backtest/monitor_scan.h"
#include "engine/backtest/reality_check.h"
#include "engine/common/context.h"
#include "engine/common/error.h"
#include "engine/common/http_client.h"
#include "engine/common/json.h"
#include "engine/data/market_store.h"
#include "engine/data/sqlite/db.h"
#include "engine/data/sqlite/trading.h"
#include "engine/exchanges/gateio/client.h"
#include "engine/ai/agent/event.h"
#include "engine/ai/balance.h"
#include "engine/ai/client.h"
#include "engine/ai/translator.h"
#include "engine/data/sqlite/agent.h"
#include "engine/localengine/agent.h"
#include "engine/localengine/agent_turns.h"
#include "engine/localengine/backtest.h"
#include "engine/localengine/chart.h"
#include "engine/localengine/experiment.h"
#include "engine/localengine/favorites.h"
#include "engine/localengine/history.h"
#include "engine/localengine/holdings.h"
#include "engine/localengine/jobs.h"
#include "engine/localengine/linear.h"
#include "engine/localengine/market.h"
#include "engine/localengine/monitor.h"
#include "engine/localengine/monitor_runner.h"
#include "engine/localengine/monitor_scan.h"
#include "engine/localengine/notification.h"
#include "engine/localengine/param_lab.h"
#include "engine/localengine/requests.h"
#include "engine/localengine/review.h"
#include "engine/localengine/screening.h"
#include "engine/localengine/strategies.h"
#include "engine/localengine/sync_config.h"
#include "engine/localengine/tasks.h"
#include "engine/localengine/trading.h"
#include "engine/localengine/visual.h"
#include "engine/notify/notify.h"

namespace tamor::localengine {

using LinearJobStatus = JobStatus<backtest::LinearResult>;
using VisualJobStatus = JobStatus<VisualBacktestResult>;
using ScreeningJobStatus = JobStatus<ScreeningResult>;
using ParamLabJobStatus = JobStatus<ParamLabResults>;

inline constexpr std::string_view kErrMarketDBMissing = "market database not initialized";
inline constexpr std::string_view kErrLocalStoreMissing = "local market store unavailable in this build";
inline constexpr std::string_view kErrLocalDBMissing = "local market db unavailable in this build";

// The crypto synchronisation's state (the synchronisation service reads and writes it under mu).
struct SyncState {
  mutable std::mutex mu;
  bool running = false;      // a manual or an automatic run is in progress
  std::string last_sync;     // "YYYY-MM-DD hh:mm:ss" as stored, or a date; empty when none
  std::string last_err;
  std::optional<Context> cancel;  // of the running manual synchronisation
};

// The cached kline signing key (the signed kline service uses it under mu, fetch included).
struct KlineSigner {
  std::mutex mu;
  std::string token;  // the session the key was issued for
  std::string key;    // key bytes
  std::chrono::system_clock::time_point expires{};
};

struct EngineOptions {
  // The market store; none in the shipped program.
  std::shared_ptr<data::MarketStore> market_store{};
  // Options of the user database (protected store, clock).
  sqlite::Options user_db{};
  JobTimeouts job_timeouts{};
  // Single-symbol runs at a time inside one batch job (1 to 8).
  int batch_workers = kBatchWorkers;
  // Runs at the start of every job's task, before the task looks at its job; tests hold a
  // task back with it.
  std::function<void()> before_job_task{};
  // The crypto synchroniser's REST API and bulk archive; empty: the addresses of
  // engine/remote/endpoints.h.
  std::string sync_api_url{};
  std::string sync_archive_url{};
  // The robots' host names and the webhook time-out.
  notify::Options notify{};
  // Robot webhook addresses on the loopback interface are refused unless this is set (the
  // end-to-end tests point the robots at local fakes).
  bool allow_loopback_webhooks = false;
  // The monitor loops' wall clock (also the creation time of tasks), their wait (up to d, or
  // until the context ends, then false) and the scan they run. Empty: the system clock, the
  // context's own sleep and Engine::ExecuteMonitorScan. Tests run schedules without waiting.
  std::function<SysSeconds()> monitor_clock{};
  std::function<bool(const Context&, std::chrono::seconds)> monitor_sleep{};
  std::function<Result<int64_t>(const Context&, const data::MonitorTask&)> monitor_scan{};
  // The time-out of the monitors' calls to the remote engine service (symbol lists, scans);
  // zero: the 60 s of engine/remote/endpoints.h. Tests shorten it.
  std::chrono::milliseconds monitor_http_timeout{0};
  // The trading exchange's live and test-network bases; empty: the addresses of
  // engine/remote/endpoints.h.
  std::string gateio_url{};
  std::string gateio_testnet_url{};
  // The AI gateway's base address; empty: the shipped one (engine/remote/endpoints.h).
  std::string ai_gateway_url{};
  // The assistant tools' own time-out of a request to the remote engine service, beside the
  // turn's cancellation.
  std::chrono::milliseconds agent_remote_timeout{120'000};
  // Runs in every assistant turn just before the runner starts; tests hold a turn there.
  std::function<void()> before_agent_run{};
  // Receives the failures the engine notes and goes on past (a trade's ledger record that
  // could not be written); empty: standard error. Lines never hold a secret.
  std::function<void(std::string_view)> log{};
};

class Engine {
 public:
  // Reads "MAX_ENTRY_SIGNALS", creates the database file's folder (and its missing parents,
  // mode 0755), opens the user database, builds the job stores, the monitor runner and the
  // turn table, loads the last synchronisation time (with a market store), and then restores
  // the monitor loops and starts the automatic synchronisation. Errors: "create data dir:
  // <cause>", "open user db: <cause>".
  static Result<std::shared_ptr<Engine>> New(const std::string& user_db_path, EngineOptions options = {});

  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Stops and waits for everything that runs, then closes the market store and the user
  // database, ignoring their errors. Always succeeds; later calls do nothing. Must not be
  // called from a job task or loop of this engine.
  Status Close();

  sqlite::DB& UserDB() { return *user_db_; }
  // Null without a market store.
  data::MarketStore* MarketDB() const { return market_db_.get(); }

  // The market store, or the answer of a road that needs one: the jobs and market listings
  // ("market database not initialized"), the parameter lab and market-3 monitor universes
  // ("local market store unavailable in this build"), data synchronisation ("local market db
  // unavailable in this build").
  Result<data::MarketStore*> RequireMarketDB() const;
  Result<data::MarketStore*> RequireLocalMarketStore() const;
  Result<data::MarketStore*> RequireLocalMarketDB() const;

  // ---- Batch backtests ----
  Result<std::string> SubmitBatchBacktest(const BatchRequest& req);
  Result<BatchJobStatus> GetBatchBacktestJob(std::string_view id) const { return batch_store_.Snapshot(id); }
  Status CancelBatchBacktest(std::string_view id) { return batch_store_.Cancel(id); }

  // ---- Linear backtests (linear.h), on market 3 ----
  Result<std::string> SubmitLinearBacktest(const LinearRequest& req);
  Result<LinearJobStatus> GetLinearBacktestJob(std::string_view id) const { return linear_store_.Snapshot(id); }
  Status CancelLinearBacktest(std::string_view id) { return linear_store_.Cancel(id); }

  // ---- Visual backtests (visual.h) ----
  Result<std::string> SubmitVisualBacktest(const VisualRequest& req);
  Result<VisualJobStatus> GetVisualBacktestJob(std::string_view id) const { return visual_store_.Snapshot(id); }
  Status CancelVisualBacktest(std::string_view id) { return visual_store_.Cancel(id); }

  // ---- Screening (screening.h) ----
  Result<std::string> SubmitScreening(const ScreeningRequest& req);
  Result<ScreeningJobStatus> GetScreeningJob(std::string_view id) const { return screening_store_.Snapshot(id); }
  Status CancelScreening(std::string_view id) { return screening_store_.Cancel(id); }

  // ---- Parameter lab (param_lab.h): scans and walk-forward runs share one store ----
  Result<std::string> SubmitParamLabScan(const ParamLabScanRequest& req);
  Result<std::string> SubmitParamLabWFO(const ParamLabWFORequest& req);
  Result<ParamLabJobStatus> GetParamLabJob(std::string_view id) const { return param_lab_store_.Snapshot(id); }
  Status CancelParamLabJob(std::string_view id) { return param_lab_store_.Cancel(id); }

  // The reality check of a finished backtest, unchanged; needs no market store and no job.
  backtest::RealityCheckResult RunRealityCheck(const backtest::RealityCheckInput& in) const;

  // ---- Parameter experiments (experiment.h) ----
  // The new row's id; created now.
  Result<int64_t> SaveParamExperiment(const ParamExperimentSaveRequest& req);
  // strategy_id <= 0: the 100 newest of all strategies; else every one of that strategy;
  // newest first, without the combination records and the walk-forward windows.
  Result<std::vector<ParamExperimentView>> ListParamExperiments(int64_t strategy_id);
  // With the records and windows; nothing (no error) for an unknown id.
  Result<std::optional<ParamExperimentView>> GetParamExperiment(int64_t id);
  // An unknown id is no error.
  Status DeleteParamExperiment(int64_t id);

  // ---- Favorites (favorites.h); symbols and names trimmed, blank symbols ignored ----
  // Most recently added first.
  Result<std::vector<FavoriteView>> ListFavorites(int64_t market_id);
  // Inserts or replaces the row, added now.
  Status AddFavorite(int64_t market_id, std::string_view symbol, std::string_view name);
  Status RemoveFavorite(int64_t market_id, std::string_view symbol);
  // In one transaction the market's list becomes the items (first occurrence of a symbol
  // wins, the items' own market is ignored), all added at one time; a failure keeps the old
  // list.
  Status ReplaceFavorites(int64_t market_id, const std::vector<FavoriteView>& items);
  // ReplaceFavorites from bare symbols, keeping the names already stored.
  Status SyncMarketFavorites(int64_t market_id, const std::vector<std::string>& symbols);

  // ---- Market listings of market 3 (market.h) ----
  // The filter from the query text (a leading "?" allowed; text that does not decode fails
  // with "invalid filter_query: <cause>"), a non-blank date replacing its date; page <= 0
  // becomes 1, a page size outside 1 ... 500 becomes 20.
  Result<MarketSymbolsPage> ListSymbols(const Context& ctx, int page, int page_size, std::string_view date,
                                        std::string_view filter_query);
  // Codes trimmed and without "/" are looked up; each row comes back spelled as the caller
  // wrote the code it matches, else USDT pairs as "BASE/USDT".
  Result<MarketIndicesResult> ListIndices(const Context& ctx, const std::vector<std::string>& codes);
  // ---- Strategies (strategies.h) ----
  // List (newest update first) and get run the statistics backfill first; get answers none
  // for an unknown id. Create and update check the name ("name is required") and the document
  // ("invalid sdl_json"); update also the id ("id is required"), and an id with no row changes
  // nothing. Delete stops the monitor loops of the strategy's tasks and of their holdings
  // monitors, then removes them with their hits and states and the strategy in one
  // transaction; when that fails, the loops of the tasks stored as running start again.
  Result<std::vector<StrategyRecord>> ListStrategies(const Context& ctx);
  Result<std::optional<StrategyRecord>> GetStrategy(const Context& ctx, int64_t id);
  Result<int64_t> CreateStrategy(const Context& ctx, const StrategyInput& in);
  Status UpdateStrategy(const Context& ctx, const StrategyInput& in);
  Status DeleteStrategy(const Context& ctx, int64_t id);

  // ---- Backtest history (history.h) ----
  // The 200 newest entries without their texts; one entry with them, or none.
  Result<std::vector<BacktestHistoryEntry>> ListBacktestHistory(const Context& ctx);
  Result<std::optional<BacktestHistoryEntry>> GetBacktestHistory(const Context& ctx, int64_t id);
  // Stores the entry (created now) and writes its statistics to the strategy it names; the
  // outcome of that write is not reported.
  Result<int64_t> SaveBacktestHistory(const Context& ctx, const BacktestHistoryEntry& e);
  Status DeleteBacktestHistory(const Context& ctx, int64_t id);
  // Replaces the seven statistics and empties the best-trade card. id <= 0: "id is required".
  Status UpdateStrategyBacktestStats(const Context& ctx, int64_t id, const StrategyStatsInput& in);

  // ---- Monitor tasks (monitor.h) ----
  // Normalises and checks the request, stores the task ("running" unless "auto_start" is
  // false), starts its loop when running and gives a task that is no holdings monitor its
  // holdings monitor. Errors: the checks of NormalizeMonitorRequest, "strategy not found",
  // database errors; nothing is stored on a failed check.
  Result<std::string> CreateMonitorTask(const Context& ctx, const MonitorCreateRequest& req);
  // Rewrites the configuration; status, run figures, creation, last run and parent stay. A
  // running task's loop is stopped first and started again after the write (a failure in
  // between leaves it stopped until the next start). Errors: "task id required", "task not
  // found", the creation's checks (a holdings monitor cannot be updated: "parent_task_id
  // required for holdings monitor").
  Status UpdateMonitorTask(const Context& ctx, const MonitorUpdateRequest& req);
  // Deletes the task's holdings monitors, then stops its loop and, holding its scan lock,
  // deletes it with its hits and symbol states. Its holdings stay in the ledger. An unknown id
  // is no error.
  Status DeleteMonitorTask(const Context& ctx, std::string_view id);
  // Errors of both: "task not found". Start sets a stopped task running and starts its loop (a
  // running task whose loop is registered is left alone); stop leaves a holdings monitor alone,
  // else stops the loop and stores "stopped" with the time. Both bring the holdings monitor in
  // line with its parent; it keeps running while the parent is stopped.
  Status StartMonitorTask(const Context& ctx, std::string_view id);
  Status StopMonitorTask(const Context& ctx, std::string_view id);
  // Over every task not running (holdings monitors too) / every running task that is no
  // holdings monitor; single failures are passed over, a listing error is returned.
  Status StartAllMonitorTasks(const Context& ctx);
  Status StopAllMonitorTasks(const Context& ctx);
  // Newest first, each with its hits on the latest hit day of its market; tasks whose symbol
  // list or strategy does not read are left out.
  Result<std::vector<MonitorTaskView>> ListMonitorTasks(const Context& ctx);

  // The strategy text a task stores: the document's engine-form JSON for strategy_id <= 0,
  // else "{}" once the strategy is found ("strategy not found" otherwise).
  Result<std::string> MonitorTaskSDLJSON(sqlite::Conn& c, const Context& ctx, int64_t strategy_id,
                                         const backtest::SDLStrategyDef& doc);
  // The strategy a task scans: the stored strategy's current document (strategy_id > 0;
  // "strategy not found" when gone), else the task's own. A decoding error is returned.
  Result<backtest::SDLStrategyDef> ResolveMonitorSDL(sqlite::Conn& c, const Context& ctx, const data::MonitorTask& task);

  // ---- Monitor scans (monitor_scan.h) ----
  // One scan of a task under its scan lock (the task is read again there: a task deleted
  // meanwhile is "task not found" and records nothing). Returns the number of hits committed
  // (previews, confirmations and expiries). Every failure records the run with its error and
  // commits nothing: the resolvers' errors, "no symbols to scan" (a market other than 1),
  // "local market store unavailable in this build", the remote and local scans' errors. A
  // holdings monitor holding nothing records a clean run of 0. A failed digest after the
  // commit becomes the task's last error and the scan's error, the hits staying committed.
  Result<int64_t> ExecuteMonitorScan(const Context& ctx, const data::MonitorTask& task);
  // The stored task scanned under the background context; "task not found" when it cannot be
  // read.
  Result<int64_t> RunMonitorOnce(const Context& ctx, std::string_view id);
  // The task's symbols (first 500), filter query and strategy by market and mode; errors of the
  // stored list, the strategy and the resolvers below are returned.
  Result<MonitorUniverse> ResolveMonitorTask(const Context& ctx, const data::MonitorTask& task);
  // The whole market (3: the market store's first page of 500; other markets: the remote
  // service's list) and the market under the task's filter conditions.
  Result<std::vector<std::string>> ResolveAllSymbols(const Context& ctx, const data::MonitorTask& task);
  Result<std::vector<std::string>> ResolveFilteredSymbols(const Context& ctx, const data::MonitorTask& task);
  // The market's favourites, newest first, blanks left out.
  Result<std::vector<std::string>> ResolveFavoriteSymbols(const Context& ctx, int64_t market_id);

  // ---- Monitor hits and the daily digest (monitor_hits.h) ----
  // The task's stored hits with an id above after_id, highest first, at most 100.
  Result<std::vector<MonitorHitView>> GetMonitorHits(const Context& ctx, std::string_view task_id, int64_t after_id);
  // Deletes the hits of the market's tasks (market <= 0: all) and zeroes their trigger counts;
  // the number deleted.
  Result<int64_t> ClearMonitorHits(const Context& ctx, int64_t market_id);
  // At most one digest a machine-local day for the whole program, sent by the first scan of a
  // notifying task ("notify" or "both") on Feishu, DingTalk or WeChat that finds signals today;
  // a failed send leaves the day open. The send's error is returned.
  Status MaybeNotifyDailyDigest(const Context& ctx, const data::MonitorTask& task);
  // (running tasks that are no holdings monitors, today's signals of all tasks); 0 for a part
  // that cannot be read.
  std::pair<int64_t, int64_t> TodaySignalDigestStats(const Context& ctx);

  // ---- Review dashboards and modules (review.h) ----
  // Dashboards by sort, then id. Create: "最多 5 套仪表盘" at the limit; a blank name becomes
  // "未命名看板", a sort of 0 or less count × 10 + 10. Update: "id required", "review dashboard
  // not found"; a blank name and a sort of 0 or less keep the old ones. Delete: "不能删除最后一套
  // 仪表盘" for the last one, else the dashboard with all its modules, or "review dashboard not
  // found". Copy: the name + " 副本", sorted last, with copies of its modules (not built-in).
  Result<std::vector<ReviewDashboardView>> ListReviewDashboards(const Context& ctx);
  Result<int64_t> CreateReviewDashboard(const Context& ctx, const ReviewDashboardInput& in);
  Status UpdateReviewDashboard(const Context& ctx, const ReviewDashboardInput& in);
  Status DeleteReviewDashboard(const Context& ctx, int64_t id);
  Result<int64_t> CopyReviewDashboard(const Context& ctx, int64_t id);
  // The nine built-in modules in their order; needs no database.
  std::vector<ReviewLibraryItem> ListReviewLibrary() const;
  // Modules by sort, row, col, id; a dashboard id of 0 or less lists every dashboard's.
  Result<std::vector<ReviewModuleView>> ListReviewModules(const Context& ctx, int64_t dashboard_id);
  // To the given dashboard (0 or less: the first); "当前仪表盘已满（10）" when it holds 10
  // modules, hidden ones included; the query checked by validateReviewSQL. Without a row it
  // goes below the visible modules; the width and height default by chart kind and are capped
  // at 12 and 3, the column is clamped to 0 ... 11; sort = row × 10 + 100; never hidden.
  Result<int64_t> CreateReviewModule(const Context& ctx, const ReviewModuleInput& in);
  // "id required", "review module not found". Sets hidden when given, the layout when w > 0,
  // the sort when > 0, and for a module that is not built-in the title (when not blank), the
  // note (always) and the query with its chart kind (when either is given, checked again).
  Status UpdateReviewModule(const Context& ctx, const ReviewModuleInput& in);
  // "review module not found or builtin" unless a module that is not built-in was deleted.
  Status DeleteReviewModule(const Context& ctx, int64_t id);

  // ---- Chart drawings and K-lines (chart.h) ----
  // The items of the symbol (trimmed, upper-cased) and period (trimmed); "[]" when none.
  Result<std::string> GetChartDrawings(const Context& ctx, std::string_view symbol, std::string_view period);
  // Blank items or exactly "[]" delete the row; any other text is stored as it stands.
  Status SaveChartDrawings(const Context& ctx, std::string_view symbol, std::string_view period,
                           std::string_view items_json);
  // The "data" of the remote kline route's reply, as its JSON text. Errors: "engine_url
  // required", "请先微信登录" (no account session), the HTTP client's, "kline key: <message>",
  // "kline key: bad format", "kline key: invalid response", "kline: invalid response", and the
  // service's message for a non-zero code ("kline: code <n>" when it sends none).
  Result<RawJson> GetKline(const Context& ctx, const KlineRequest& req);

  // Starts (or restarts) the task's loop in Monitors(); DeleteStrategy brings loops back with
  // it after a failed delete. A starter set here (tests watch the starts with it) is called
  // in place of the loop.
  using MonitorLoopStarter = std::function<void(const data::MonitorTask&)>;
  void SetMonitorLoopStarter(MonitorLoopStarter fn);
  void StartMonitorLoop(const data::MonitorTask& task);

  // ---- Holdings exit monitors (monitor_holdings.cc) ----
  // Gives a task that is no holdings monitor its one holdings monitor (created running from the
  // parent's settings when there is none), else brings the first one in line with the parent
  // and starts it when it does not run. Failures are passed over: the next call tries again.
  // Runs under the parent's family lock, so concurrent calls leave exactly one child.
  void EnsureHoldingsMonitor(const Context& ctx, const data::MonitorTask& task);
  // The symbols of the open holdings of the task's holder (the parent of a holdings monitor),
  // each once, blanks left out, at most 500; empty on a read error.
  std::vector<std::string> ResolveHoldingsSymbols(const Context& ctx, const data::MonitorTask& task);
  // The next pyramid add of each open holding of a holdings monitor whose strategy is a
  // pyramid, priced at the symbol's last hit with a price in hits, else its last price in
  // next_states; nothing for other tasks or strategies, or on a read error. Reads through c,
  // so that a scan can run it inside its commit.
  std::vector<backtest::MonitorScanHit> CollectPyramidAdds(sqlite::Conn& c, const Context& ctx,
                                                           const std::vector<backtest::MonitorScanHit>& hits,
                                                           const backtest::SymbolSignalStates& next_states,
                                                           const data::MonitorTask& task,
                                                           const backtest::SDLStrategyDef& sdl);

  // ---- Holdings ledger (holdings.h); every operation first needs the user database ----
  // A buy from an entry hit (hit_id > 0) or by hand. A symbol already held under the task
  // answers its open holding. Errors: "signal not found", "只能从买入信号确认持仓",
  // "task_id and symbol are required", "entry price is required", database errors.
  Result<HoldingView> ConfirmBuy(const Context& ctx, const ConfirmBuyRequest& req);
  // Adds the next pyramid tier from a confirmed "add" hit, in one transaction with the hit's
  // "applied" mark; a hit already applied answers the holding unchanged. Errors: "hit_id is
  // required", "signal not found", "只能从加仓信号确认加仓", "收盘确认后再加仓", "请先记入底仓",
  // "add price is required", "尚未到达下一档加仓".
  Result<HoldingView> ConfirmAdd(const Context& ctx, const ConfirmAddRequest& req);
  // Sets the average cost (and the tier base while at level 1) of an open holding. Errors:
  // "holding_id is required", "cost price is required", "holding not found",
  // "只能修改持仓中的成本价".
  Result<HoldingView> UpdateHoldingCost(const Context& ctx, const UpdateHoldingCostRequest& req);
  // Closes an open holding in full (price 0 or less: the entry price) with the pending exit
  // reason, else "manual"; a closed one is answered unchanged. Errors: "holding_id is
  // required", "holding not found".
  Result<HoldingView> ConfirmSell(const Context& ctx, const ConfirmSellRequest& req);
  // Deletes every holding of the status ("open" or "closed", else "status must be open or
  // closed"); the count deleted.
  Result<int64_t> ClearHoldings(const Context& ctx, std::string_view status);
  // The holdings of the status (all when blank), most recently updated first.
  Result<std::vector<HoldingView>> ListHoldings(const Context& ctx, std::string_view status);
  // The view of one holding: average cost, days held, the task's strategy name and risk
  // limits.
  HoldingView MakeHoldingView(const Context& ctx, const data::UserHolding& h);

  // The stores, for the submit paths of each kind.
  JobStore<BatchResult>& BatchStore() { return batch_store_; }
  JobStore<backtest::LinearResult>& LinearStore() { return linear_store_; }
  JobStore<VisualBacktestResult>& VisualStore() { return visual_store_; }
  JobStore<ScreeningResult>& ScreeningStore() { return screening_store_; }
  JobStore<ParamLabResults>& ParamLabStore() { return param_lab_store_; }
  const JobTimeouts& Timeouts() const { return options_.job_timeouts; }
  // LaunchJob on one of this engine's stores with the engine's test hook.
  template <class R>
  Result<std::string> Launch(JobStore<R>& store, JobTimeouts::Duration timeout, std::string_view first_state,
                             std::function<void(Job<R>&)> task) {
    return LaunchJob(store, timeout, first_state, std::move(task), options_.before_job_task);
  }

  // ---- Data synchronisation (sync_config.cc) ----
  // Starts one manual run and returns at once: "local market db unavailable in this build"
  // without a market store, "sync already running" while a manual or automatic run works.
  // Everything else arrives through the callbacks (each may be empty), from the run's
  // threads: log lines, progress, and at the end the outcome (nothing on success; a stopped
  // run ends with the cancellation).
  Status TriggerSync(const SyncRequest& req, std::function<void(const LogEntry&)> on_log,
                     std::function<void(const SyncProgress&)> on_prog,
                     std::function<void(const std::optional<Error>&)> on_done);
  // Cancels the manual run in progress, if any.
  void StopSync();
  SyncStatus GetSyncStatus() const;
  // Never fails: a missing, unreadable or undecodable setting reads as the defaults.
  Result<SyncConfig> GetSyncConfig();
  // Stores the settings (interval <= 0 becomes 60, no timeframes ["1d"]) and restarts the
  // automatic loop with them.
  Status SaveSyncConfig(const SyncConfig& config);

  // ---- Notification settings and alerts (notification.h) ----
  // The stored settings with their secrets in the clear; the zero record when none are
  // stored. A read, decode or reveal error is returned.
  Result<MonitorNotificationConfig> GetMonitorNotificationConfig(const Context& ctx = Context::Background());
  // Replaces the three channels; replaces the watch preferences only when the new ones have a
  // pool or channels (the signal centre saves robots without them). A stored record that does
  // not read is overwritten.
  Status SaveMonitorNotificationConfig(const MonitorNotificationConfig& cfg,
                                       const Context& ctx = Context::Background());
  // "wechat" sends the WeChat digest with one task and one signal; any other name sends the
  // test message on that robot channel (notify::Send refuses names but Feishu and DingTalk).
  Status TestMonitorNotification(std::string_view channel, const Context& ctx = Context::Background());
  // The robots of the stored settings, for notify::Send and notify::SendSignalDigest.
  Result<notify::ChannelSet> LoadMonitorNotificationConfig(const Context& ctx = Context::Background());
  // The robots' options of this engine (loopback addresses as allow_loopback_webhooks says).
  notify::Options NotifyOptions() const;
  // The digest of the day to WeChat through the maker's website, under the account session.
  // Errors: "wechat notify: not logged in", "wechat notify HTTP <status>: <reply, trimmed>",
  // the HTTP client's error.
  Status SendWechatSignalDigest(const Context& ctx, int64_t task_count, int64_t signal_count);
  // The "website_url" setting (trimmed, trailing "/" removed) when not empty, else the
  // shipped address.
  std::string WebsiteBaseURL(const Context& ctx = Context::Background());

  // ---- Account session ----
  // Stores the trimmed token, protected at rest; the empty token logs out. The write's error
  // is returned (it never holds the token).
  Status SetAccountSession(std::string_view token, const Context& ctx = Context::Background());
  // The stored token, trimmed; empty when there is none or it cannot be read.
  std::string AccountSessionToken(const Context& ctx = Context::Background());

  // ---- Exchange trading (trading.cc) ----
  // Stores the key under its exchange name as passed, replacing the old one; the secret is
  // kept protected at rest.
  Status SaveExchangeKey(const Context& ctx, const ExchangeKeyRequest& req);
  // The key with a set secret shown as "***"; none (and no error) when there is none.
  Result<std::optional<sqlite::ExchangeKey>> GetExchangeKey(const Context& ctx, std::string_view exchange);
  // The exchange calls below accept only "gateio" ("unsupported exchange: <name>") and need
  // its key ("gateio api key not configured"). The connection test makes a signed private
  // call and answers false, without an error, when the exchange refuses it.
  Result<bool> TestExchangeConnection(const Context& ctx, std::string_view exchange);
  Result<std::vector<exchanges::gateio::BalanceInfo>> GetExchangeBalance(const Context& ctx, std::string_view exchange);
  Result<exchanges::gateio::TickerData> GetExchangeTicker(const Context& ctx, std::string_view exchange,
                                                          std::string_view pair);
  Result<std::vector<exchanges::gateio::OrderInfo>> GetExchangeOpenOrders(const Context& ctx,
                                                                          std::string_view exchange,
                                                                          std::string_view pair);
  Status CancelExchangeOrder(const Context& ctx, std::string_view exchange, std::string_view pair,
                             std::string_view order_id);
  // Places the order and opens a position of what it filled (a market order whose reply shows
  // nothing filled yet counts as filled in full; a limit order that filled nothing opens none
  // and fails with "order not filled: <status>"). The position is stored first and its
  // failure returned; the order and the history entry follow in one transaction whose failure
  // is logged, since the exchange has already filled the order.
  Result<sqlite::LivePosition> OpenPosition(const Context& ctx, const OpenPositionRequest& req);
  // Sells (buys back, for a short) at market at most what the position holds; the position
  // closes when that much was filled. Closes and price updates of one position take turns: a
  // second close works on the position as the first left it.
  Result<sqlite::LivePosition> ClosePosition(const Context& ctx, const ClosePositionRequest& req);
  // The position at the ticker's last price; its status is not looked at.
  Result<sqlite::LivePosition> UpdatePositionPrice(const Context& ctx, int64_t position_id);
  // From the user database: the open positions (of every exchange for the empty name) and a
  // position's history, oldest first.
  Result<std::vector<sqlite::LivePosition>> GetOpenPositions(const Context& ctx, std::string_view exchange);
  Result<std::vector<sqlite::PositionHistoryEntry>> GetPositionHistory(const Context& ctx, int64_t position_id);

  // ---- The assistant (agent.h): sessions, turns and the operations between turns ----
  // Sessions most recently updated first, without the decoded scratch.
  Result<std::vector<sqlite::AgentSession>> AgentListSessions();
  // A blank title becomes "新对话"; any other is stored as given.
  Result<sqlite::AgentSession> AgentCreateSession(std::string_view title);
  // With its scratch; none for an unknown id.
  Result<std::optional<sqlite::AgentSession>> AgentGetSession(std::string_view id);
  // "session not found" when no session has the id.
  Status AgentRenameSession(std::string_view id, std::string_view title);
  // Cancels the session's running turn, then deletes the session with its messages and traces.
  Status AgentDeleteSession(std::string_view id);
  Result<std::vector<sqlite::AgentMessage>> AgentListMessages(std::string_view id);
  // Cancels the session's running turn, if any; never fails.
  Status AgentCancel(std::string_view id);
  // One turn, inside the caller's call; a newer turn of the session cancels it. Every event is
  // handed to emit (from several threads at once) stamped with the session id. Never fails:
  // the result says how the turn ended ("ok", "已取消", the credit or tools message, the
  // runner's note, "session not found", "session_id and message required", "agent panic: ...").
  AgentChatResult AgentChatEmit(const AgentChatRequest& req, ai::agent::Emitter emit);
  AgentChatResult AgentChat(const AgentChatRequest& req);
  // The pending strategy saved as a new strategy (its id), the scratch then naming it. Errors:
  // "session not found", "no pending strategy to save", CreateStrategy's.
  Result<int64_t> AgentConfirmSave(const AgentConfirmSaveRequest& req);
  // The pending review module created (its id). Errors: "session not found", "no pending review
  // module to save", CreateReviewModule's.
  Result<int64_t> AgentConfirmSaveReview(const AgentConfirmReviewRequest& req);
  // Writes one research document of the session (a new id creates it); the session's
  // documents. Errors: "session_id required", "session not found", the save's.
  Result<std::vector<ai::agent::Doc>> AgentSaveDoc(const AgentSaveDocRequest& req);

  // ---- AI operations (ai.cc), each with a client of its own under a background context ----
  ai::TranslateResult AITranslate(const AITranslateRequest& req);
  ai::TranslateResult AIRefine(const AITranslateRequest& req);
  Result<ai::BalanceInfo> AIGetBalance(std::string_view key);
  std::chrono::milliseconds AgentRemoteTimeout() const { return options_.agent_remote_timeout; }

  // ---- Background work and shared state ----
  MonitorRunner& Monitors() { return monitor_runner_; }
  SyncState& Sync() { return sync_; }
  LoopSlot& AutoSync() { return auto_sync_; }
  AgentTurns& Turns() { return agent_turns_; }
  KlineSigner& KlineSign() { return kline_sign_; }

 private:
  Engine(std::unique_ptr<sqlite::DB> db, EngineOptions options);

  // Start-up steps after the engine is whole.
  void LoadPersistedLastSync();
  // Gives every task its holdings monitor and starts the loops of the running tasks; failures
  // of single tasks are passed over.
  void RestoreMonitorTasks();

  // The monitor loop and its clock.
  void MonitorLoop(const Context& ctx, const std::string& id);
  SysSeconds MonitorNow() const;
  bool MonitorSleep(const Context& ctx, std::chrono::seconds d) const;
  // Waits d on the wall clock in steps of at most 30 s; false when the context ends.
  bool MonitorWait(const Context& ctx, std::chrono::seconds d) const;
  // The time-out of the monitors' remote calls.
  std::chrono::milliseconds MonitorHTTPTimeout() const;
  // Stops the holdings monitors of a parent and deletes them with their hits and states, each
  // under its scan lock; failures are passed over. Called under the parent's family lock.
  void DeleteHoldingsChildren(const Context& ctx, std::string_view parent_id);
  void EnsureHoldingsMonitorLocked(const Context& ctx, const data::MonitorTask& task);
  void LoadAndStartAutoSync();

  // The data synchronisation's own steps.
  sync::binance::SyncerOptions SyncerOptionsFor(std::string proxy_url) const;
  void RunManualSync(const Context& ctx, const SyncRequest& req, const std::function<void(const LogEntry&)>& on_log,
                     const std::function<void(const SyncProgress&)>& on_prog,
                     const std::function<void(const std::optional<Error>&)>& on_done);
  void RestartAutoSync(const SyncConfig& config);
  void AutoSyncLoop(const Context& ctx, const SyncConfig& config);
  void RunAutoSyncOnce(const Context& ctx, const SyncConfig& config);
  // Sets the last-sync time to now, in memory and in the store; under sync_.mu.
  void StampLastSync();

  // The assistant's own steps.
  AgentChatResult RunAgentTurn(const AgentChatRequest& req, ai::agent::Emitter emit);
  // The stored user and assistant messages below before_id (all of them when it is 0).
  std::vector<ai::Message> agentHistory(const Context& ctx, std::string_view session_id, int64_t before_id);
  // "session not found" when the session is missing or does not read.
  Result<agentScratch> loadAgentScratch(std::string_view session_id);
  // Applies the change to the stored scratch (when the session is still there) and to the
  // scratch of each running turn of the session, under agent_scratch_mu_.
  void updateAgentScratch(std::string_view session_id, const std::function<void(agentScratch&)>& change);

  // Trading's own steps: the client from the stored "gateio" key, and a noted failure.
  Result<exchanges::gateio::Client> GetGateioClient(const Context& ctx);
  void LogLine(std::string_view line) const;
  // Records the order and the history entry of a trade of the stored position p.
  void RecordTrade(const Context& ctx, sqlite::LivePosition& p, sqlite::LiveOrder& o, sqlite::PositionHistoryEntry& e);

  // The job tasks of each kind.
  void RunBatchJob(Job<BatchResult>& job, const BatchRequest& req);
  void RunLinearJob(Job<backtest::LinearResult>& job, const LinearRequest& req);
  void RunVisualJob(Job<VisualBacktestResult>& job, const VisualRequest& req);
  void RunScreeningJob(Job<ScreeningResult>& job, const ScreeningRequest& req);
  void RunParamLabScan(Job<ParamLabResults>& job, const ParamLabScanRequest& req);
  void RunParamLabWFO(Job<ParamLabResults>& job, const ParamLabWFORequest& req);

  // One signed POST of the kline body (the cached key unless fresh); the reply is read up to
  // kMaxKlineReplyBytes and cut there.
  Result<HttpResponse> postSignedKline(const Context& ctx, const std::string& base, const std::string& token,
                                       const std::string& body, bool fresh);
  // The signing key for the session token, cached or fetched from the key route under the
  // signer's lock. A failed fetch leaves the cache as it was.
  Result<std::string> klineSignKey(const Context& ctx, const std::string& base, const std::string& token, bool fresh);

  // Condenses a saved entry's result into its strategy's statistics; quiet on every failure.
  void WriteBackStrategyStats(const Context& ctx, const BacktestHistoryEntry& e);
  // Once per engine (one per process): fills the statistics of strategies backtested before
  // the annual return was kept, from their newest history entry. Callers arriving while it
  // runs wait for it.
  void BackfillStrategyStatsFromHistory();

  EngineOptions options_;
  std::unique_ptr<sqlite::DB> user_db_;
  std::shared_ptr<data::MarketStore> market_db_;
  JobStore<BatchResult> batch_store_{CancelRule::kActiveOnly};
  JobStore<backtest::LinearResult> linear_store_{CancelRule::kActiveOnly};
  JobStore<VisualBacktestResult> visual_store_{CancelRule::kActiveOnly};
  JobStore<ScreeningResult> screening_store_{CancelRule::kActiveOnly};
  JobStore<ParamLabResults> param_lab_store_{CancelRule::kAlways};
  MonitorRunner monitor_runner_;
  SyncState sync_;
  LoopSlot auto_sync_;
  TaskGroup sync_tasks_;  // the manual runs
  AgentTurns agent_turns_;
  LiveScratches live_scratches_;
  // Held while a stored scratch is read, changed and written back by an operation between
  // turns, and while a turn writes its own at its end (before any turn's cell lock).
  std::mutex agent_scratch_mu_;
  KlineSigner kline_sign_;
  PositionLocks position_locks_;
  std::once_flag close_once_;
  std::once_flag backfill_once_;
  std::mutex starter_mu_;
  MonitorLoopStarter monitor_loop_starter_;
  // Per parent task: held while its holdings monitors are made, brought in line or deleted
  // (before any scan lock).
  LockTable family_locks_;
  // The machine-local day whose digest a scan is sending now; empty when none is.
  std::mutex digest_mu_;
  std::string digest_claim_;
};

}  // namespace tamor::localengine
