/*
 * Picks the bar loader for a bar size and builds the default series loads on top of the record
 * loaders. Both series methods fetch records, then copy them into the caller's series and set its
 * symbol.
 */
#include "engine/data/market_store.h"

namespace tamor::data {

// kDaily breaks out to the call after the switch, so any kind not named in a case also loads daily
// bars.
Result<std::vector<Bar>> LoadBars(BarRepository& repo, const Context& ctx, BarKind kind, const BarQuery& q) {
  switch (kind) {
    case BarKind::kHourly: return repo.LoadHourlyBars(ctx, q);
    case BarKind::kMinute: return repo.LoadMinuteBars(ctx, q);
    case BarKind::kDaily: break;
  }
  return repo.LoadDailyBars(ctx, q);
}

namespace {

// out is replaced as a whole by the bars' series. When there are no bars, it has no symbol of its
// own, so the query's market id and symbol are set instead.
void FillSeries(const BarQuery& q, const std::vector<Bar>& bars, BarSeries& out) {
  out = BarSeries::FromBars(bars);
  if (bars.empty()) out.SetSymbol(q.market_id, q.symbol);
}

}  // namespace

// A loader error returns through TAMOR_ASSIGN before out is touched, so on failure out keeps its
// earlier contents.
Status BarRepository::LoadSeries(const Context& ctx, BarKind kind, const BarQuery& q, BarSeries& out) {
  TAMOR_ASSIGN(const std::vector<Bar> bars, LoadBars(*this, ctx, kind, q));
  FillSeries(q, bars, out);
  return Ok();
}

Status BarRepository::LoadWarmupSeries(const Context& ctx, const BarQuery& q, int n, BarSeries& out) {
  TAMOR_ASSIGN(const std::vector<Bar> bars, LoadWarmupBars(ctx, q, n));
  FillSeries(q, bars, out);
  return Ok();
}

}  // namespace tamor::data
