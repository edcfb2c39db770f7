#include "engine/data/market_store.h"

namespace tamor::data {

Result<std::vector<Bar>> LoadBars(BarRepository& repo, const Context& ctx, BarKind kind, const BarQuery& q) {
  switch (kind) {
    case BarKind::kHourly: return repo.LoadHourlyBars(ctx, q);
    case BarKind::kMinute: return repo.LoadMinuteBars(ctx, q);
    case BarKind::kDaily: break;
  }
  return repo.LoadDailyBars(ctx, q);
}

}  // namespace tamor::data
