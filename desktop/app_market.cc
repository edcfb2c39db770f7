// The bound methods of saved parameter experiments, favorites and the market-3 listings. The
// first eight forward to the engine's operations of the same name; the listings go through
// the market listing adapter, which exists exactly when the engine does.
#include "desktop/app_bind.h"
#include "desktop/market/service.h"

namespace tamor::desktop {
namespace {

template <class T>
OJson ListJson(const std::vector<T>& items) {
  OJson j = OJson::array();
  for (const T& item : items) j.push_back(ToJson(item));
  return j;
}

}  // namespace

void App::BindMarketMethods() {
  using localengine::Engine;
  using localengine::FavoriteView;
  BindEngine(methods_, *this, "SaveParamExperiment", &Engine::SaveParamExperiment);
  shell::Bind(methods_, "ListParamExperiments", [this](int64_t strategy_id) -> Result<OJson> {
    TAMOR_ASSIGN(Engine * engine, RequireEngine());
    TAMOR_ASSIGN(auto views, engine->ListParamExperiments(strategy_id));
    return ListJson(views);
  });
  // An unknown id answers null.
  shell::Bind(methods_, "GetParamExperiment", [this](int64_t id) -> Result<OJson> {
    TAMOR_ASSIGN(Engine * engine, RequireEngine());
    TAMOR_ASSIGN(auto view, engine->GetParamExperiment(id));
    return view ? ToJson(*view) : OJson(nullptr);
  });
  BindEngine(methods_, *this, "DeleteParamExperiment", &Engine::DeleteParamExperiment);

  shell::Bind(methods_, "ListFavorites", [this](int64_t market_id) -> Result<OJson> {
    TAMOR_ASSIGN(Engine * engine, RequireEngine());
    TAMOR_ASSIGN(auto items, engine->ListFavorites(market_id));
    return ListJson(items);
  });
  BindEngine(methods_, *this, "AddFavorite", &Engine::AddFavorite);
  BindEngine(methods_, *this, "RemoveFavorite", &Engine::RemoveFavorite);
  BindEngine(methods_, *this, "ReplaceFavorites", &Engine::ReplaceFavorites);
  BindEngine(methods_, *this, "SyncMarketFavorites", &Engine::SyncMarketFavorites);

  shell::Bind(methods_, "ListMarketSymbols",
              [this](int page, int page_size, const std::string& date,
                     const std::string& filter_query) -> Result<market::SymbolsPage> {
                if (!market_) return Fail(kErrNoEngine);
                return market_->ListSymbols(page, page_size, date, filter_query);
              });
  shell::Bind(methods_, "ListMarketIndices", [this](const std::vector<std::string>& codes) -> Result<market::IndicesResult> {
    if (!market_) return Fail(kErrNoEngine);
    return market_->ListIndices(codes);
  });
}

}  // namespace tamor::desktop
