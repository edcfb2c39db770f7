/*
 * Turns the engine's market listings into the desktop's own quote rows and their JSON. Each
 * Service method first checks that it holds an engine, then asks it with a background context,
 * copies the engine's rows field by field through CopyRows and returns the desktop records. The
 * ToJson overloads encode those records. The page and indices encoders share RowsJson, so a row
 * has the same shape in both answers.
 */
#include "desktop/market/service.h"

#include "engine/localengine/engine.h"

namespace tamor::desktop::market {
namespace {

// Both listing methods return this exact text when the service has no engine, and callers compare
// the message text itself.
constexpr const char* kErrNoEngine = "local engine not initialized";

// Only the seven fields named here cross over. The output keeps the input's order and length, and
// an empty input gives an empty vector.
std::vector<SymbolInfo> CopyRows(const std::vector<data::SymbolInfo>& rows) {
  std::vector<SymbolInfo> out;
  out.reserve(rows.size());
  for (const data::SymbolInfo& r : rows) {
    out.push_back({.symbol = r.symbol,
                   .name = r.name,
                   .price = r.price,
                   .change_pct = r.change_pct,
                   .volume = r.volume,
                   .amount = r.amount,
                   .trade_date = r.trade_date});
  }
  return out;
}

OJson RowsJson(const std::vector<SymbolInfo>& rows) {
  OJson j = OJson::array();
  for (const SymbolInfo& r : rows) j.push_back(ToJson(r));
  return j;
}

}  // namespace

OJson ToJson(const SymbolInfo& s) {
  OJson j = OJson::object();
  j["symbol"] = s.symbol;
  j["name"] = s.name;
  // Unlike trade_date, the four numeric keys are written on every row, so a consumer always finds
  // the key whatever the value.
  j["price"] = OptNumber<OJson>(s.price);
  j["change_pct"] = OptNumber<OJson>(s.change_pct);
  j["volume"] = OptNumber<OJson>(s.volume);
  j["amount"] = OptNumber<OJson>(s.amount);
  PutOmitEmpty(j, "trade_date", s.trade_date);
  return j;
}

OJson ToJson(const SymbolsPage& p) {
  OJson j = OJson::object();
  j["symbols"] = RowsJson(p.symbols);
  j["total"] = p.total;
  // page and page_size come from the engine's answer, not from the caller's arguments, so they
  // report the page and size the engine settled on.
  j["page"] = p.page;
  j["page_size"] = p.page_size;
  return j;
}

OJson ToJson(const IndicesResult& r) {
  OJson j = OJson::object();
  j["indices"] = RowsJson(r.indices);
  return j;
}

Result<SymbolsPage> Service::ListSymbols(int page, int page_size, const std::string& date,
                                         const std::string& filter_query) const {
  // Checked before engine_ is dereferenced.
  if (!engine_) return Fail(kErrNoEngine);
  // An engine failure is returned from here unchanged, before any row is copied.
  TAMOR_ASSIGN(auto got, engine_->ListSymbols(Context::Background(), page, page_size, date, filter_query));
  return SymbolsPage{.symbols = CopyRows(got.symbols), .total = got.total, .page = got.page, .page_size = got.page_size};
}

Result<IndicesResult> Service::ListIndices(const std::vector<std::string>& codes) const {
  if (!engine_) return Fail(kErrNoEngine);
  TAMOR_ASSIGN(auto got, engine_->ListIndices(Context::Background(), codes));
  return IndicesResult{.indices = CopyRows(got.indices)};
}

}  // namespace tamor::desktop::market
