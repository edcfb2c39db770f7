// The assistant's records: the turn's request and result, the session's scratch with its note,
// the stored form of a step, and the table of the running turns' scratches.
#include <fmt/format.h>

#include "engine/ai/agent/artifact.h"
#include "engine/ai/agent/doc.h"
#include "engine/ai/sdl_digest.h"
#include "engine/common/strings.h"
#include "engine/localengine/agent.h"

namespace tamor::localengine {

namespace {

// Cut lengths handed to CompactJSON for the last screen and the last query result in the note, so
// one large result cannot swamp the prompt.
constexpr int kNoteScreenLimit = 400;
constexpr int kNoteQueryLimit = 500;

// Sets out only for a present, non-null member; otherwise out keeps its prior value, so a JSON
// null reads the same as a missing key.
void ReadAny(const Json& obj, std::string_view key, std::optional<Json>& out) {
  if (const Json* v = FindKey(obj, key); v != nullptr && !v->is_null()) out = *v;
}

// Writes only engaged, non-null values, so together with ReadAny an absent member and a null
// member both decode back to nullopt.
void PutAny(OJson& j, const char* key, const std::optional<Json>& v) {
  if (v && !v->is_null()) j[key] = OJson(*v);
}

// Case-sensitive byte search; callers lower-case ASCII text first when case should not matter.
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

// Each chained call reads one key into its field; the reader's status is returned after all six
// are attempted.
Status FromJson(const Json& j, AgentChatRequest& r) {
  ObjectReader rd(j, "AgentChatRequest");
  rd("session_id", r.session_id)("message", r.message)("mode", r.mode)("market_id", r.market_id)(
      "engine_url", r.engine_url)("api_key", r.api_key);
  return rd.status();
}

// success and message are always written; final, steps, scratch and artifacts are left out when
// empty. The scratch text is embedded as a parsed object, not as a string, and is dropped without
// error if it does not parse.
OJson ToJson(const AgentChatResult& r) {
  OJson j = OJson::object();
  j["success"] = r.success;
  j["message"] = r.message;
  PutOmitEmpty(j, "final", r.final);
  if (!r.steps.empty()) {
    OJson steps = OJson::array();
    for (const auto& s : r.steps) steps.push_back(ToJson(s));
    j["steps"] = std::move(steps);
  }
  if (!r.scratch.empty()) {
    if (auto raw = ParseOrderedJson(r.scratch)) j["scratch"] = std::move(*raw);
  }
  if (!r.artifacts.empty()) {
    OJson list = OJson::array();
    for (const auto& a : r.artifacts) list.push_back(ToJson(a));
    j["artifacts"] = std::move(list);
  }
  return j;
}

// Members are written in this fixed order, and the tests check the encoded prefix against it. A
// zero strategy_id is omitted, so an empty scratch encodes as "{}".
OJson ToJson(const agentScratch& s) {
  OJson j = OJson::object();
  PutAny(j, "sdl", s.sdl);
  PutOmitEmpty(j, "strategy_id", s.strategy_id);
  PutAny(j, "last_backtest", s.last_backtest);
  PutAny(j, "last_screen", s.last_screen);
  PutAny(j, "last_sql", s.last_sql);
  PutAny(j, "last_query", s.last_query);
  PutAny(j, "exported_sql", s.exported_sql);
  if (s.pending_save) {
    j["pending_save"] =
        OJson{{"id", s.pending_save->id}, {"name", s.pending_save->name}, {"sdl_json", s.pending_save->sdl_json}};
  }
  if (s.pending_review) {
    const pendingReview& p = *s.pending_review;
    j["pending_review"] = OJson{{"id", p.id}, {"title", p.title}, {"note", p.note}, {"sql", p.sql}, {"viz", p.viz}};
  }
  if (!s.docs.empty()) {
    OJson docs = OJson::array();
    for (const auto& d : s.docs) docs.push_back(ToJson(d));
    j["docs"] = std::move(docs);
  }
  return j;
}

// Decoding is lenient: text that is not a JSON object gives an empty scratch, and each member is
// read on its own, so a wrong-typed member such as "strategy_id":"7" is dropped while the others
// still load.
agentScratch DecodeScratch(std::string_view text) {
  agentScratch s;
  auto parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return s;
  const Json& j = *parsed;
  ReadAny(j, "sdl", s.sdl);
  ReadArg(j, "strategy_id", s.strategy_id);
  ReadAny(j, "last_backtest", s.last_backtest);
  ReadAny(j, "last_screen", s.last_screen);
  ReadAny(j, "last_sql", s.last_sql);
  ReadAny(j, "last_query", s.last_query);
  ReadAny(j, "exported_sql", s.exported_sql);
  // Any object engages pending_save, even when none of its fields read; the missing fields stay
  // default.
  if (const Json* p = FindKey(j, "pending_save"); p != nullptr && p->is_object()) {
    pendingSave ps;
    ReadArg(*p, "id", ps.id);
    ReadArg(*p, "name", ps.name);
    ReadArg(*p, "sdl_json", ps.sdl_json);
    s.pending_save = std::move(ps);
  }
  if (const Json* p = FindKey(j, "pending_review"); p != nullptr && p->is_object()) {
    pendingReview pr;
    ReadArg(*p, "id", pr.id);
    ReadArg(*p, "title", pr.title);
    ReadArg(*p, "note", pr.note);
    ReadArg(*p, "sql", pr.sql);
    ReadArg(*p, "viz", pr.viz);
    s.pending_review = std::move(pr);
  }
  // Each item is parsed alone; items that fail are skipped and the order of the rest is kept, so
  // [1, {"id":"d"}] yields one doc.
  if (const Json* docs = FindKey(j, "docs"); docs != nullptr && docs->is_array()) {
    for (const Json& item : *docs) {
      ai::agent::Doc d;
      if (FromJson(item, d)) s.docs.push_back(std::move(d));
    }
  }
  return s;
}

// The inverse of DecodeScratch for a scratch whose optional members are non-null; the round-trip
// test relies on this.
std::string EncodeScratch(const agentScratch& s) { return DumpJson(ToJson(s)); }

// Builds one bullet line per present piece, in a fixed order: document, backtest, screen, query
// result, pending save, pending review, docs. The "#id" part appears only for a positive
// strategy_id, and the digest only when it is non-empty.
std::string scratchNote(const agentScratch& s) {
  std::string out;
  if (s.sdl) {
    out += "- 当前 SDL";
    if (s.strategy_id > 0) out += fmt::format("（策略库 #{}）", s.strategy_id);
    if (std::string line = ai::SDLDigestLine(*s.sdl); !line.empty()) out += "：" + line;
    out += "。用户若在策略编辑器改过，用 get_strategy 按 id 重新载入。\n";
  }
  if (s.last_backtest) out += "- 最近回测：" + ai::agent::BacktestDigest(*s.last_backtest) + "\n";
  if (s.last_screen) out += "- 最近筛选：" + ai::agent::CompactJSON(*s.last_screen, kNoteScreenLimit) + "\n";
  // last_query takes precedence over exported_sql, so at most one of them appears; a scratch with
  // only exported_sql still gets this line.
  if (const auto& q = s.last_query ? s.last_query : s.exported_sql) {
    out += "- 最近一次统计结果（未再查询前不得改这些数字）：" + ai::agent::CompactJSON(*q, kNoteQueryLimit) + "\n";
  }
  if (s.pending_save) out += "- 待确认保存：" + s.pending_save->name + "\n";
  if (s.pending_review) out += "- 待确认复盘模块：" + s.pending_review->title + "\n";
  if (std::string docs = ai::agent::DocNote(s.docs); !docs.empty()) out += docs + "\n";
  // Trimming removes the last newline, and an empty scratch gives "".
  return std::string(TrimSpace(out));
}

// The English check runs on the lowered copy and needs both "tool" and a negation, so "unsupported
// format" is false. The Chinese phrase is matched against the original text, because ToLowerASCII
// changes only ASCII.
bool toolsUnsupported(std::string_view text) {
  const std::string lower = ToLowerASCII(text);
  if (Contains(lower, "tool") && (Contains(lower, "not support") || Contains(lower, "unsupported"))) return true;
  return Contains(text, "不支持工具");
}

// Any one marker is enough. A bare "402" matches anywhere in the text, so "gateway status 402"
// counts as exhausted quota.
bool quotaExhausted(std::string_view text) {
  const std::string lower = ToLowerASCII(text);
  for (std::string_view k : {"quota is not enough", "insufficient_user_quota", "insufficient quota",
                             "payment required", "402"}) {
    if (Contains(lower, k)) return true;
  }
  for (std::string_view k : {"额度不足", "岚桉币不足", "岚桉币已用完", "岚桉币余额不足"}) {
    if (Contains(text, k)) return true;
  }
  return false;
}

// "v" is inserted first and the step's members follow in their own order, giving
// {"v":2,"step":...}. If strict dumping fails, the raw detail text is stored instead.
std::string AgentStepRecord(const ai::agent::StepEvent& step) {
  OJson rec = OJson::object();
  rec["v"] = 2;
  const OJson members = ToJson(step);
  for (auto& [k, v] : members.items()) rec[k] = v;
  auto text = DumpJsonStrict(rec);
  return text ? *text : step.detail;
}

// ---- Requests of the operations between turns ----

Status FromJson(const Json& j, AgentConfirmSaveRequest& r) {
  // Same reader pattern as the chat request; the other readers below differ only in their keys.
  ObjectReader rd(j, "AgentConfirmSaveRequest");
  rd("session_id", r.session_id)("name", r.name);
  return rd.status();
}

Status FromJson(const Json& j, AgentConfirmReviewRequest& r) {
  ObjectReader rd(j, "AgentConfirmReviewRequest");
  rd("session_id", r.session_id)("title", r.title)("dashboard_id", r.dashboard_id);
  return rd.status();
}

Status FromJson(const Json& j, AgentSaveDocRequest& r) {
  ObjectReader rd(j, "AgentSaveDocRequest");
  rd("session_id", r.session_id)("id", r.id)("title", r.title)("body_md", r.body_md);
  return rd.status();
}

Status FromJson(const Json& j, AITranslateRequest& r) {
  ObjectReader rd(j, "AITranslateRequest");
  rd("api_key", r.api_key)("description", r.description)("current_sdl", r.current_sdl)("instruction",
                                                                                        r.instruction);
  return rd.status();
}

// ---- The running turns' scratches ----

std::unique_ptr<LiveScratches::Registration> LiveScratches::Add(const std::string& session,
                                                                std::shared_ptr<ScratchCell> cell) {
  // The table is keyed by session and may hold several cells for one session, for example a turn
  // being cancelled and the turn replacing it.
  std::lock_guard lk(mu_);
  cells_.emplace(session, cell);
  return std::make_unique<Registration>(this, session, std::move(cell));
}

// Erases only the entry holding this exact cell pointer, at most one, so another turn's cell for
// the same session stays. An unknown pair is a no-op.
void LiveScratches::Remove(const std::string& session, const std::shared_ptr<ScratchCell>& cell) {
  std::lock_guard lk(mu_);
  auto [first, last] = cells_.equal_range(session);
  for (auto it = first; it != last; ++it) {
    if (it->second == cell) {
      cells_.erase(it);
      return;
    }
  }
}

// The cell pointers are copied under mu_, and that lock is released before fn runs. Each call then
// holds only that cell's own mutex, so the two locks are never held together here. The shared
// pointers keep a cell alive even if it is removed meanwhile. An unknown session calls fn zero
// times.
void LiveScratches::ForEach(std::string_view session, const std::function<void(ScratchCell&)>& fn) {
  std::vector<std::shared_ptr<ScratchCell>> cells;
  {
    std::lock_guard lk(mu_);
    auto [first, last] = cells_.equal_range(session);
    for (auto it = first; it != last; ++it) cells.push_back(it->second);
  }
  for (const auto& c : cells) {
    std::lock_guard lk(c->mu);
    fn(*c);
  }
}

}  // namespace tamor::localengine
