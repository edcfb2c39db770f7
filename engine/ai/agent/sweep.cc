/*
 * Builds parameter variants of a strategy SDL document, backtests each and ranks the results.
 * SweepSDL works on a strict JSON round-trip copy of the document, finds one period-like number
 * above 1 by depth-first Search, and shifts it by one and two steps inside 2..200. RunMineCtx runs
 * the caller's function on each variant in order, reports progress before and after each run,
 * scores each result with ScoreBacktest and keeps the best finite score. PackMine then sorts the
 * trials into the size-limited ranking text returned to the model.
 */
#include "engine/ai/agent/sweep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/text.h"
#include "engine/backtest/sdl_types.h"
#include "engine/common/strings.h"
#include "engine/common/gofmt.h"

namespace tamor::ai::agent {


namespace {

// In each object these keys are checked in this order; the first whose value reads as a number
// above 1 becomes the swept parameter.
constexpr std::array<std::string_view, 7> kSweepKeys = {"period",      "fast",        "slow",      "signal",
                                                        "fast_period", "slow_period", "rsi_period"};
constexpr std::string_view kNoResult = "回测未完成或无结果";
constexpr int kRankingLimit = 12000;
constexpr size_t kTrialErrorLimit = 80;

// A JSON number, or text that reads as a decimal number once trimmed.
std::optional<double> ReadsAsNumber(const Json& v) {
  // A string such as " 14 " counts as 14; a parse that gives infinity or NaN does not count.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    auto d = backtest::ParseDecimalFloat(TrimSpace(v.get_ref<const std::string&>()));
    if (d && std::isfinite(*d)) return d;
  }
  return std::nullopt;
}

using Step = std::variant<std::string, size_t>;

// The path from the root to the matched value, as object keys and array indices, plus that value.
struct Found {
  std::vector<Step> path;
  double value = 0;
};

bool Search(const Json& node, std::vector<Step>& path, Found& out);

// Pushes the key, searches below it and pops it again on failure, so on success the path names
// exactly the matched value.
bool SearchMember(const Json& obj, const std::string& key, std::vector<Step>& path, Found& out) {
  path.emplace_back(key);
  if (Search(obj.at(key), path, out)) return true;
  path.pop_back();
  return false;
}

// Depth-first search: arrays go in index order; objects check their own sweep keys, then "params"
// if it is an object, then "indicators" and "components", then every other member. Example:
// {"indicators":[{"period":20}]} gives the path indicators, 0, period and the value 20.
bool Search(const Json& node, std::vector<Step>& path, Found& out) {
  if (node.is_array()) {
    for (size_t i = 0; i < node.size(); ++i) {
      path.emplace_back(i);
      if (Search(node[i], path, out)) return true;
      path.pop_back();
    }
    return false;
  }
  if (!node.is_object()) return false;
  for (std::string_view key : kSweepKeys) {
    auto it = node.find(key);
    if (it == node.end()) continue;
    // Values of 1 or less, or non-numbers, are passed over and the search continues.
    if (auto v = ReadsAsNumber(*it); v && *v > 1) {
      path.emplace_back(std::string(key));
      out = Found{path, *v};
      return true;
    }
  }
  // A "params" member that is not an object is never searched, since the final loop skips that key
  // too.
  if (auto it = node.find("params"); it != node.end() && it->is_object()) {
    if (SearchMember(node, "params", path, out)) return true;
  }
  for (const char* key : {"indicators", "components"}) {
    if (node.contains(key) && SearchMember(node, key, path, out)) return true;
  }
  // The rest in ascending key order, the order a parsed object keeps.
  for (auto it = node.begin(); it != node.end(); ++it) {
    const std::string& key = it.key();
    if (key == "params" || key == "indicators" || key == "components") continue;
    if (SearchMember(node, key, path, out)) return true;
  }
  return false;
}

// Follows the path with operator[]; the path came from Search over the same copy, so every step
// exists.
Json& At(Json& root, const std::vector<Step>& path) {
  Json* cur = &root;
  for (const Step& s : path) {
    cur = std::holds_alternative<size_t>(s) ? &(*cur)[std::get<size_t>(s)] : &(*cur)[std::get<std::string>(s)];
  }
  return *cur;
}

// Whole values as JSON integers, so a period reads back as the integer it is.
Json NumberValue(double v) {
  // Whole values below 9e15 fit an int64 exactly, so 20.0 is written as 20 while 2.5 stays a
  // double.
  if (v == std::floor(v) && std::fabs(v) < 9e15) return Json(static_cast<int64_t>(v));
  return Json(v);
}

std::string ValueLabel(double v) {
  // Whole numbers are printed without decimals (15 gives "15"), all others with one (7.5 gives
  // "7.5").
  if (v == std::floor(v)) return FormatFixed(v, 0);
  return FormatFixed(v, 1);
}

Json ErrorObject(std::string_view message) { return Json{{"error", message}}; }

// "traded_win_rate_pct" when present and not null, else "win_rate_pct", else null.
Json WinRate(const Json& summary) {
  if (auto it = summary.find("traded_win_rate_pct"); it != summary.end() && !it->is_null()) return *it;
  if (auto it = summary.find("win_rate_pct"); it != summary.end()) return *it;
  return nullptr;
}

Json MemberOrNull(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

std::string ErrorAsText(const Json& v) { return v.is_string() ? v.get<std::string>() : DumpJson(v); }

double TrialScore(const Json& trial) {
  auto it = trial.find("avg_return_pct");
  if (it == trial.end()) return 0;
  return ReadsAsNumber(*it).value_or(0);
}

}  // namespace

std::vector<MineVariant> SweepSDL(const Json& doc, int n) {
  // n counts the baseline; values outside 1..6 become kMineVariants. Example v=14: the step is 2,
  // giving candidates 12, 16, 10 and 18; for v=3, the candidates 1 and -1 fall below 2, leaving 5
  // and 7.
  if (n < 1 || n > 6) n = kMineVariants;
  auto text = DumpJsonStrict(doc);
  // A document that cannot be dumped strictly or parsed back gives an empty list.
  if (!text) return {};
  auto copy = ParseJson(*text);
  if (!copy) return {};

  std::vector<Step> path;
  Found found;
  const bool has_param = Search(*copy, path, found);
  std::vector<MineVariant> out;
  // The baseline always comes first and is unchanged; its value is 0 when no parameter was found.
  out.push_back(MineVariant{std::string(kBaselineLabel), *copy, has_param ? found.value : 0});
  if (!has_param) return out;

  const double v = found.value;
  const double step = v >= 20 ? 5 : 2;
  // The last path step is always the key the match was recorded under, never an index.
  const std::string& key = std::get<std::string>(found.path.back());
  // Candidates are compared as 4-decimal text, so a value equal to one already used is skipped.
  std::vector<std::string> seen = {FormatFixed(v, 4)};
  for (double c : {v - step, v + step, v - 2 * step, v + 2 * step}) {
    if (static_cast<int>(out.size()) >= n) break;
    if (c < 2 || c > 200 || c == v) continue;
    std::string written = FormatFixed(c, 4);
    if (std::find(seen.begin(), seen.end(), written) != seen.end()) continue;
    seen.push_back(std::move(written));
    Json variant = *copy;
    At(variant, found.path) = NumberValue(c);
    out.push_back(MineVariant{key + "=" + ValueLabel(c), std::move(variant), c});
  }
  return out;
}

// avg_return_pct is preferred to best_return_pct; a key present but not numeric falls through to
// the next key, and minus infinity means no score.
double ScoreBacktest(std::string_view result) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  auto parsed = ParseJson(result);
  if (!parsed || !parsed->is_object()) return kNone;
  for (const char* key : {"avg_return_pct", "best_return_pct"}) {
    if (auto it = parsed->find(key); it != parsed->end()) {
      if (auto v = ReadsAsNumber(*it)) return *v;
    }
  }
  return kNone;
}

MineOutcome RunMineCtx(const ToolContext& ctx, const Json& doc, const MineRunFunc& run) {
  const std::vector<MineVariant> variants = SweepSDL(doc, kMineVariants);
  // Happens only when the document cannot round-trip; the original document comes back with no
  // summary.
  if (variants.empty()) return MineOutcome{doc, std::nullopt, CompactJSON(ErrorObject("cannot sweep current SDL"), 200)};

  Json labels = Json::array();
  for (const MineVariant& v : variants) labels.push_back(v.label);
  const size_t total = variants.size();

  std::vector<Json> trials;
  trials.reserve(total);
  double best_score = -std::numeric_limits<double>::infinity();
  std::optional<size_t> best;
  for (size_t i = 0; i < total; ++i) {
    const MineVariant& v = variants[i];
    // Reported before each run, with done equal to the number of trials already finished.
    ReportProgress(ctx, Json{{"kind", "mine"}, {"done", i}, {"total", total}, {"current", v.label}, {"labels", labels}});

    Json trial = {{"label", v.label}, {"sdl", v.doc}};
    Json shown = {{"label", v.label}};
    // Once the context is done, the remaining variants are not run and record the context error
    // instead.
    Result<std::string> res = ctx.ctx.Done() ? Result<std::string>(std::unexpected(*ctx.ctx.Err())) : run(v.doc);
    if (!res) {
      const std::string& msg = res.error().message();
      trial["error"] = msg;
      // A failed trial still carries avg_return_pct, set to kFailedScore, so PackMine can place it
      // in the ranking.
      trial["avg_return_pct"] = NumberValue(kFailedScore);
      shown["error"] = CutRunes(msg, kTrialErrorLimit);
    } else {
      const double score = ScoreBacktest(*res);
      auto parsed = ParseJson(*res);
      const Json summary = parsed ? std::move(*parsed) : Json(nullptr);
      // A result without a finite score is marked with kNoResult and can never become the best.
      if (std::isfinite(score)) {
        trial["avg_return_pct"] = score;
        shown["avg_return_pct"] = score;
      } else {
        trial["avg_return_pct"] = NumberValue(kFailedScore);
        trial["error"] = kNoResult;
        shown["error"] = kNoResult;
      }
      if (summary.is_object()) {
        shown["win_rate_pct"] = WinRate(summary);
        shown["max_drawdown_pct"] = MemberOrNull(summary, "max_drawdown_pct");
        shown["status"] = MemberOrNull(summary, "status");
      }
      trial["summary"] = summary;
      // Strictly greater, so among equal scores the earliest variant wins.
      if (std::isfinite(score) && score > best_score) {
        best_score = score;
        best = i;
      }
    }
    trials.push_back(std::move(trial));
    ReportProgress(ctx, Json{{"kind", "mine"}, {"done", i + 1}, {"total", total}, {"labels", labels}, {"trial", shown}});
  }

  std::string ranking = PackMine(trials);
  // When no trial has a finite score, the original document comes back with no summary but still
  // with the ranking.
  if (!best) return MineOutcome{doc, std::nullopt, std::move(ranking)};
  return MineOutcome{variants[*best].doc, trials[*best]["summary"], std::move(ranking)};
}

std::string PackMine(const std::vector<Json>& trials) {
  std::vector<const Json*> order;
  order.reserve(trials.size());
  for (const Json& t : trials) order.push_back(&t);
  // A stable sort by avg_return_pct, highest first, with a missing value counted as 0; ties keep
  // their run order.
  std::stable_sort(order.begin(), order.end(),
                   [](const Json* a, const Json* b) { return TrialScore(*a) > TrialScore(*b); });

  Json ranking = Json::array();
  for (const Json* t : order) {
    Json entry = {{"label", MemberOrNull(*t, "label")}};
    // A failed trial shows only its label and its error cut to 80 code points.
    if (auto err = t->find("error"); err != t->end()) {
      entry["error"] = CutRunes(ErrorAsText(*err), kTrialErrorLimit);
    } else {
      entry["avg_return_pct"] = MemberOrNull(*t, "avg_return_pct");
      if (auto s = t->find("summary"); s != t->end() && s->is_object()) {
        entry["win_rate_pct"] = WinRate(*s);
        entry["max_drawdown_pct"] = MemberOrNull(*s, "max_drawdown_pct");
        entry["traded_trades"] = MemberOrNull(*s, "traded_trades");
      }
    }
    ranking.push_back(std::move(entry));
  }

  Json top = Json::array();
  // The top three trials at most carry their summaries, and only the first also carries its full
  // SDL.
  for (size_t i = 0; i < order.size() && i < 3; ++i) {
    const Json& t = *order[i];
    Json summary = MemberOrNull(t, "summary");
    if (summary.is_object()) {
      // The per-symbol rows and statistics would crowd out the comparison the model needs.
      for (const char* key : {"results", "return_hist", "reality_check"}) summary.erase(key);
    }
    Json entry = {{"label", MemberOrNull(t, "label")},
                  {"avg_return_pct", MemberOrNull(t, "avg_return_pct")},
                  {"summary", std::move(summary)}};
    if (i == 0) entry["sdl"] = MemberOrNull(t, "sdl");
    top.push_back(std::move(entry));
  }

  const Json out = {{"mode", "param_search"}, {"count", trials.size()}, {"ranking", std::move(ranking)}, {"top", std::move(top)}};
  return CompactJSON(out, kRankingLimit);
}

}  // namespace tamor::ai::agent
