/*
 * Table-driven tests for the reply reader, canonicaliser, trigger binder, validator and plain-text
 * printer, plus the digest of a document. Expected dumps list object keys sorted, so the wanted
 * strings are written in key order. The ValidateSDL rows each start from the sound RSI document
 * and apply one edit, so each row shows which check fires first. SCOPED_TRACE labels every row, so
 * a failure names its case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/ai/sdl_check.h"
#include "engine/ai/sdl_digest.h"
#include "engine/ai/test_sdl_doc.h"

namespace tamor::ai {
namespace {

// J keeps the tables short by parsing literal JSON text in place.
Json J(const char* text) { return Json::parse(text); }

// The expected texts below imply that this document has condition ids cond_1 and cond_2, named
// strategy "RSI 反弹", with entry bound to cond_1 and exit to cond_2.
Json GoodDoc() { return TestRSIDoc(); }

TEST(ParseSDL, Tiers) {
  struct Case {
    const char* what;
    std::string reply;
    const char* want;  // dumped, or nullptr for nothing
  };
  // The rows walk the tiers. A list is still a whole-reply success. Prose ending in "{注意}" fails
  // whole and falls to the fenced block. A "}" inside a text doesn't cut the bare span short. A
  // broken first block isn't followed by the second, and its bare span, from the block's "{" to
  // the final "}", doesn't decode. In "} {" the close comes before the open. 300 nested brackets
  // exceed the depth limit.
  const Case cases[] = {
      {"whole reply", "  {\"a\": 1}\n", R"({"a":1})"},
      {"any value", " [1, 2] ", "[1,2]"},
      {"fenced block in prose", "这是策略：\n```json\n{\"a\": {\"b\": [1]}}\n```\n以上。{注意}", R"({"a":{"b":[1]}})"},
      {"fence without the word", "x ```\n\t{\"a\": 2}  \r\n``` y", R"({"a":2})"},
      {"first fenced block", "```json\n{\"a\": 1}\n```\n```json\n{\"a\": 2}\n```", R"({"a":1})"},
      {"bare object in prose", "好的，结果如下 {\"a\": 3,\n \"b\": \"}\"} 请查收", R"({"a":3,"b":"}"})"},
      {"broken block, bare span", "```json\n{\"a\": }\n``` or {\"a\": 4}", nullptr},
      {"nothing", "我无法理解", nullptr},
      {"empty", "", nullptr},
      {"close before open", "} {", nullptr},
      {"too deep", std::string(300, '[') + std::string(300, ']'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parseSDL(c.reply);
    if (c.want == nullptr) {
      // The streamed dump is only evaluated when the expectation fails, that is, when got holds a
      // value.
      EXPECT_FALSE(got.has_value()) << got->dump();
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->dump(), c.want);
    }
  }
}

TEST(ParseSDL, LongUnclosedFencesEndQuickly) {
  // A backtracking matcher would take quadratic time or worse on this; RE2 does one pass.
  std::string reply;
  // Each repeat opens a fence and an object but closes neither, about 320 000 bytes in all. The
  // whole text doesn't decode, no closing fence exists, and there is no "}" for a bare span.
  for (int i = 0; i < 20000; ++i) reply += "```json {\"a\": 1 ";
  EXPECT_FALSE(parseSDL(reply).has_value());
}

// One component item through canonicalizeSDL, in the list it belongs to.
TEST(CanonicalizeSDL, AliasesAndParameters) {
  struct Case {
    const char* list;
    const char* item;
    const char* want;
  };
  // In these rows, " MACD " has no alias and keeps its padding, and its text parameters become {}.
  // The rsi list keeps period from its default 14 and x from its value 1 rather than its default
  // 2, and drops the nameless, unnamed and non-object entries. An existing direction, indicator,
  // op, mode or threshold is never overwritten. For sizes, 30 becomes 0.3, 0.5 stays, and the text
  // "30" and an existing position_pct are left alone.
  const Case cases[] = {
      {"indicators", R"({"id":"m","type":" SMA ","parameters":{"period":5}})", R"({"id":"m","parameters":{"period":5},"type":"ma"})"},
      {"indicators", R"({"id":"v","type":"volume_avg"})", R"({"id":"v","parameters":{},"type":"vol"})"},
      {"indicators", R"({"id":"x","type":" MACD ","parameters":"bad"})", R"({"id":"x","parameters":{},"type":" MACD "})"},
      {"indicators", R"({"id":"r","type":"rsi","parameters":[{"name":"period","default":14},{"name":"x","value":1,"default":2},{"name":"","value":3},{"value":4},5]})",
       R"({"id":"r","parameters":{"period":14,"x":1},"type":"rsi"})"},
      {"conditions", R"({"id":"c","type":"cond_falling","parameters":{"indicator_id":"ma_1"}})",
       R"({"id":"c","parameters":{"direction":"down","indicator":"ma_1"},"type":"rising"})"},
      {"conditions", R"({"id":"c","type":"cond_falling","parameters":{"direction":"up","indicator":"a","indicator_id":"b"}})",
       R"({"id":"c","parameters":{"direction":"up","indicator":"a","indicator_id":"b"},"type":"rising"})"},
      {"conditions", R"({"id":"c","type":"cond_rising","parameters":{}})", R"({"id":"c","parameters":{},"type":"rising"})"},
      {"conditions", R"({"id":"c","type":"cond_crossover","parameters":{"fast_line":"a","slow_line":"b","cross_type":"CrossUnder"}})",
       R"({"id":"c","parameters":{"fast_line":"a","slow_line":"b"},"type":"cross_under"})"},
      {"conditions", R"({"id":"c","type":"cond_crossover","parameters":{"cross_type":"crossover"}})",
       R"({"id":"c","parameters":{},"type":"cross_over"})"},
      {"conditions", R"({"id":"c","type":"cond_compare","parameters":{"left_operand":"Close","operator":">","right_operand":"ma_1"}})",
       R"({"id":"c","parameters":{"left":"Close","op":">","right":"ma_1","right_multiplier":1},"type":"compare"})"},
      {"conditions", R"({"id":"c","type":"compare","parameters":{"op":"<","operator":">","right_multiplier":1.5}})",
       R"({"id":"c","parameters":{"op":"<","operator":">","right_multiplier":1.5},"type":"compare"})"},
      {"conditions", R"({"id":"c","type":"cond_threshold","parameters":{"indicator":"r","threshold_type":"below","value1":30}})",
       R"({"id":"c","parameters":{"indicator":"r","mode":"below","threshold":30,"value1":30},"type":"in_range"})"},
      {"conditions", R"({"id":"c","type":"in_range","parameters":{"threshold":20,"value1":30,"mode":"above","threshold_type":"below"}})",
       R"({"id":"c","parameters":{"mode":"above","threshold":20,"threshold_type":"below","value1":30},"type":"in_range"})"},
      {"logics", R"({"id":"l","type":"Logic_And","parameters":{"input_conditions":["c"]}})",
       R"({"id":"l","parameters":{"input_conditions":["c"]},"type":"and"})"},
      {"logics", R"({"id":"l","type":"logic_sequence"})", R"({"id":"l","parameters":{},"type":"sequence"})"},
      {"position_strategies", R"({"id":"p","type":"fixed_position","parameters":{"size":30}})",
       R"({"id":"p","parameters":{"position_pct":0.3,"size":30},"type":"position_fixed"})"},
      {"position_strategies", R"({"id":"p","type":"fixed_position","parameters":{"size":0.5}})",
       R"({"id":"p","parameters":{"position_pct":0.5,"size":0.5},"type":"position_fixed"})"},
      {"position_strategies", R"({"id":"p","type":"position_fixed","parameters":{"size":"30"}})",
       R"({"id":"p","parameters":{"size":"30"},"type":"position_fixed"})"},
      {"position_strategies", R"({"id":"p","type":"position_fixed","parameters":{"size":50,"position_pct":0.2}})",
       R"({"id":"p","parameters":{"position_pct":0.2,"size":50},"type":"position_fixed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // The text placed beside each item checks that non-object entries pass through untouched.
    Json doc = {{"components", {{c.list, Json::array({J(c.item), "not an item"})}}}};
    canonicalizeSDL(doc);
    EXPECT_EQ(doc["components"][c.list][0].dump(), c.want);
    EXPECT_EQ(doc["components"][c.list][1], "not an item");
  }
}

TEST(CanonicalizeSDL, LeavesDocumentsWithoutComponentsAlone) {
  // The cases are a document without components, components as a list and as null, and roots that
  // are a list or a text; each must equal a fresh parse afterwards.
  for (const char* text : {R"({"a":1})", R"({"components":[1]})", R"({"components":null})", "[1]", "\"x\""}) {
    Json doc = J(text);
    canonicalizeSDL(doc);
    EXPECT_EQ(doc, J(text));
  }
}

TEST(BindSignalTriggers, Cases) {
  struct Case {
    const char* what;
    const char* components;
    const char* want_signals;  // dumped "signals", or nullptr when it must be absent
  };
  // In the first row, c1 "放量" scores 1 and c2 "金叉买入" scores 3, so entry_1 becomes c2 with
  // direction long. In the second, c1 is the only node, so no exit guess exists and the blank exit
  // goes. In the third, c3 (cross_under, 4) beats c2 ("卖出", 3), and the other exit parameters
  // stay. In the fourth, " c1 " is trimmed, the blank-id logic is skipped and the rising l1 (4)
  // beats the name (3).
  const Case cases[] = {
      {"named golden cross wins over an unnamed compare",
       R"({"conditions":[{"id":"c1","type":"compare","name":"放量"},{"id":"c2","type":"compare","name":"金叉买入"}],
           "signals":{"entry":{"id":"sig_entry","parameters":{"trigger_condition":"entry_1"}}}})",
       R"({"entry":{"id":"sig_entry","parameters":{"direction":"long","trigger_condition":"c2"}}})"},
      {"lost exit with only the entry left is removed",
       R"({"conditions":[{"id":"c1","type":"compare"}],
           "signals":{"entry":{"parameters":{"trigger_condition":"c1"}},"exit":{"parameters":{"trigger_condition":" "}}}})",
       R"({"entry":{"parameters":{"trigger_condition":"c1"}}})"},
      {"broken exit bound to the cross-under; direction kept",
       R"({"conditions":[{"id":"c1","type":"cross_over"},{"id":"c2","type":"compare","name":"卖出"},{"id":"c3","type":"cross_under"}],
           "signals":{"entry":{"parameters":{"trigger_condition":"c1"}},"exit":{"parameters":{"trigger_condition":"exit_1","direction":"short","x":1}}}})",
       R"({"entry":{"parameters":{"trigger_condition":"c1"}},"exit":{"parameters":{"direction":"short","trigger_condition":"c3","x":1}}})"},
      {"missing signals are made; logic counts; type beats a name",
       R"({"conditions":[{"id":" c1 ","type":"compare","name":"超卖买入"}],"logics":[{"id":"l1","type":"rising"},{"id":"","type":"cross_over"}],
           "signals":"none"})",
       R"({"entry":{"id":"sig_entry","name":"入场","parameters":{"direction":"long","trigger_condition":"l1"},"type":"signal_entry"}})"},
      {"signal without parameters; exit guessed from the rest",
       R"({"conditions":[{"id":"a","type":"compare"},{"id":"b","type":"compare"}],
           "signals":{"entry":{"id":"e","parameters":[1]},"exit":{"id":"x"}}})",
       R"({"entry":{"id":"e","parameters":{"direction":"long","trigger_condition":"a"}},"exit":{"id":"x","parameters":{"direction":"long","trigger_condition":"b"}}})"},
      {"valid triggers are kept even when the guess differs",
       R"({"conditions":[{"id":"a","type":"cross_over"},{"id":"b","type":"cross_under"}],
           "signals":{"entry":{"parameters":{"trigger_condition":"b"}},"exit":{"parameters":{"trigger_condition":"a"}}}})",
       R"({"entry":{"parameters":{"trigger_condition":"b"}},"exit":{"parameters":{"trigger_condition":"a"}}})"},
      {"exit guess equal to a kept entry: exit removed",
       R"({"conditions":[{"id":"a","type":"cross_under"},{"id":"b","type":"cross_over"}],
           "signals":{"entry":{"parameters":{"trigger_condition":"a"}},"exit":{"parameters":{}}}})",
       R"({"entry":{"parameters":{"trigger_condition":"a"}}})"},
      {"no references: nothing happens", R"({"conditions":[{"type":"compare"}],"logics":"x"})", nullptr},
  };
  // In the later rows, parameters [1] becomes an object, and two plain compares give entry a and
  // exit b. Valid triggers survive even though b scores as an exit. An exit guess equal to the
  // kept entry removes the exit. Without ids, even a text logics list creates no signals.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json comps = J(c.components);
    bindSignalTriggers(comps);
    if (c.want_signals == nullptr) {
      EXPECT_FALSE(comps.contains("signals"));
    } else {
      EXPECT_EQ(comps["signals"].dump(), c.want_signals);
    }
  }
}

TEST(ValidateSDL, FirstProblemWins) {
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    std::string want;  // "" when it passes
  };
  // A refusal prints in plain form, so {"why":["x",1]} reads map[why:[x 1]]. An error beside
  // components passes, and so does a numeric strategy_type. " Stop_Loss" is caught after trimming
  // and lower-casing. An unknown entry id containing a quote is echoed quoted and escaped. A
  // disabled trend skips its bogus preset, and a blank index_symbols entry still counts as naming
  // an index. The final list row fails the very first check.
  const Case cases[] = {
      {"sound", [](Json&) {}, ""},
      {"refusal", [](Json& d) { d = J(R"({"error":"描述不清"})"); }, "AI 无法生成策略：描述不清"},
      {"refusal with null components", [](Json& d) { d = J(R"({"error":{"why":["x",1]},"components":null})"); },
       "AI 无法生成策略：map[why:[x 1]]"},
      {"error beside components is checked as a document", [](Json& d) { d["error"] = "x"; }, ""},
      {"strategy type", [](Json& d) { d["strategy_type"] = "trading"; },
       "strategy_type 必须为 quant，不要使用 trading/screening/trade/screen"},
      {"empty or non-text strategy type passes", [](Json& d) { d["strategy_type"] = 5; }, ""},
      {"components missing", [](Json& d) { d.erase("components"); }, "缺少 components 字段"},
      {"components a list", [](Json& d) { d["components"] = Json::array(); }, "缺少 components 字段"},
      {"no conditions key", [](Json& d) { d["components"].erase("conditions"); }, "components 中缺少必要字段：conditions"},
      {"no signals key", [](Json& d) { d["components"].erase("signals"); }, "components 中缺少必要字段：signals"},
      {"indicators first", [](Json& d) {
         // With both keys missing, indicators is checked before signals and is the one reported.
         d["components"].erase("signals");
         d["components"].erase("indicators");
       },
       "components 中缺少必要字段：indicators"},
      {"turnover rate anywhere", [](Json& d) { d["components"]["conditions"][0]["parameters"]["left"] = "turnover_rate"; },
       "禁止使用 turnover_rate（引擎无法求值）；请改用 Volume/amount/pct_chg 或删除该条件"},
      {"stop loss component", [](Json& d) { d["components"]["position_strategies"].push_back({{"type", " Stop_Loss"}}); },
       "禁止独立 stop_loss 组件；请写入 position_fixed 的 stop_loss_pct"},
      {"take profit component", [](Json& d) { d["components"]["logics"].push_back({{"type", "take_profit"}}); },
       "禁止独立 take_profit 组件；请写入 position_fixed 的 take_profit_pct"},
      {"keltner with std_dev",
       [](Json& d) { d["components"]["indicators"].push_back(J(R"({"id":"k","type":"keltner","parameters":{"std_dev":2}})")); },
       "keltner 的倍数参数请用 multiplier，不要用 std_dev"},
      {"supertrend with both is fine",
       [](Json& d) {
         // A multiplier beside std_dev is accepted, and the missing id plays no part in this
         // check.
         d["components"]["indicators"].push_back(J(R"({"type":"supertrend","parameters":{"std_dev":2,"multiplier":3}})"));
       },
       ""},
      {"no references", [](Json& d) { d["components"]["conditions"] = Json::array(); },
       "缺少入场条件：conditions 或 logics 至少要有一项"},
      {"entry empty", [](Json& d) { d["components"]["signals"]["entry"]["parameters"]["trigger_condition"] = "  "; },
       "signals.entry.trigger_condition 必须指向某个 condition 或 logic 的 id（如 cond_1），不能用 entry_1"},
      {"signals not an object", [](Json& d) { d["components"]["signals"] = "x"; },
       "signals.entry.trigger_condition 必须指向某个 condition 或 logic 的 id（如 cond_1），不能用 entry_1"},
      {"entry unknown", [](Json& d) { d["components"]["signals"]["entry"]["parameters"]["trigger_condition"] = "entry_\"1"; },
       "signals.entry.trigger_condition=\"entry_\\\"1\" 不存在，可用 id：cond_1, cond_2"},
      {"exit unknown", [](Json& d) { d["components"]["signals"]["exit"]["parameters"]["trigger_condition"] = "exit_1"; },
       "signals.exit.trigger_condition=\"exit_1\" 不存在，可用 id：cond_1, cond_2"},
      {"exit missing passes", [](Json& d) { d["components"]["signals"].erase("exit"); }, ""},
      {"market trend sound", [](Json& d) { d["market_trend"] = J(R"({"index_symbol":"000300.SH","preset":"close_ma"})"); }, ""},
      {"market trend null", [](Json& d) { d["market_trend"] = nullptr; }, ""},
      {"market trend off passes even with a bad rule",
       [](Json& d) { d["market_trend"] = J(R"({"enabled":false,"preset":"bogus"})"); }, ""},
      {"market trend without an index", [](Json& d) { d["market_trend"] = J(R"({"preset":"close_ma"})"); },
       "market_trend 缺少参考指数 index_symbol（如 000300.SH）"},
      {"market trend blank list entries count as named",
       [](Json& d) { d["market_trend"] = J(R"({"index_symbols":[" "],"preset":"bogus"})"); }, ""},
      {"market trend wrong type", [](Json& d) { d["market_trend"] = "000300.SH"; },
       "market_trend 格式错误：json: cannot unmarshal string into value of type MarketTrendDef"},
      {"market trend field type",
       [](Json& d) { d["market_trend"] = J(R"({"index_symbol":"000300.SH","ma_window":"20"})"); },
       "market_trend 格式错误：json: cannot unmarshal string into field MarketTrendDef.ma_window of type int64"},
      {"market trend rule",
       [](Json& d) { d["market_trend"] = J(R"({"index_symbol":"000300.SH","preset":"ma_cross","params":{"fast":60,"slow":20}})"); },
       "大盘趋势：快均线周期(60)必须小于慢均线周期(20)"},
      {"market trend combine",
       [](Json& d) { d["market_trend"] = J(R"({"index_symbols":["000300.SH","399006.SZ"],"combine":"most"})"); },
       "大盘趋势：combine 只支持 all / any"},
      {"market trend preset", [](Json& d) { d["market_trend"] = J(R"({"index_symbol":"000300.SH","preset":"Bogus"})"); },
       "大盘趋势：不支持的规则 \"Bogus\""},
      {"not an object", [](Json& d) { d = Json::array(); }, "返回内容不是合法的 JSON 对象"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row edits a fresh copy, so no edit leaks into the next row.
    Json doc = GoodDoc();
    c.edit(doc);
    const SDLProblem got = validateSDL(doc);
    // ok and problem must agree: a passing document carries an empty text, and a failing one
    // carries exactly the wanted message.
    EXPECT_EQ(got.ok, c.want.empty());
    EXPECT_EQ(got.problem, c.want);
  }
}

TEST(CheckSDL, CanonicalisesInPlaceThenValidates) {
  // The document needs every kind of repair: an aliased type with a parameter list, cond_falling
  // with indicator_id, an entry naming no node, and a percentage size.
  Json doc = J(R"({
    "strategy_type": "quant",
    "components": {
      "indicators": [{"id": "ma_1", "type": "sma", "parameters": [{"name": "period", "default": 20}]}],
      "conditions": [{"id": "cond_1", "type": "cond_falling", "name": "均线下行", "parameters": {"indicator_id": "ma_1"}}],
      "signals": {"entry": {"parameters": {"trigger_condition": "entry_1"}}},
      "position_strategies": [{"type": "fixed_position", "parameters": {"size": 30}}]
    }})");
  // The repairs must be left in the document itself. Since entry_1 names nothing, the only node,
  // cond_1, gets bound.
  const SDLProblem got = CheckSDL(doc);
  EXPECT_TRUE(got.ok) << got.problem;
  EXPECT_EQ(doc["components"]["indicators"][0]["parameters"], J(R"({"period":20})"));
  EXPECT_EQ(doc["components"]["conditions"][0]["parameters"], J(R"({"direction":"down","indicator":"ma_1"})"));
  EXPECT_EQ(doc["components"]["signals"]["entry"]["parameters"]["trigger_condition"], "cond_1");
  // The size 30 is above 1, so it becomes the fraction 0.3.
  EXPECT_EQ(doc["components"]["position_strategies"][0]["parameters"]["position_pct"], 0.3);

  Json refusal = J(R"({"error":"描述不清"})");
  // Canonicalising leaves a refusal without components unchanged, so it still fails as a refusal.
  EXPECT_FALSE(CheckSDL(refusal).ok);
  Json text = "x";
  // A text is not canonicalised but still reaches validateSDL, which gives the not-an-object
  // message.
  EXPECT_EQ(CheckSDL(text).problem, "返回内容不是合法的 JSON 对象");
}

TEST(PlainValueText, AsGoPrintsDecodedValues) {
  EXPECT_EQ(PlainValueText("描述不清"), "描述不清");
  // The integer goes through a double and the shortest format, hence 1e+06.
  EXPECT_EQ(PlainValueText(J("1000000")), "1e+06");
  EXPECT_EQ(PlainValueText(J("2.5")), "2.5");
  EXPECT_EQ(PlainValueText(J("true")), "true");
  EXPECT_EQ(PlainValueText(J("null")), "<nil>");
  // Keys print sorted and texts unquoted, so "x y" inside the list reads as two bare words.
  EXPECT_EQ(PlainValueText(J(R"({"b":[1,"x y"],"a":null})")), "map[a:<nil> b:[1 x y]]");
}

TEST(SDLDigest, SummaryAndLine) {
  Json doc = GoodDoc();
  // In the expected listing, MA_1, whose name is ma_1, shows as the id alone, " vol " shows
  // trimmed after vol_1, the item with a blank name and empty type is left out, and the id-less
  // boll item shows as its type. With its name removed, cond_2 is listed by type among conditions
  // and bare as the exit.
  doc["components"]["indicators"].push_back(J(R"({"id":"MA_1","type":"ma","name":"ma_1"})"));
  doc["components"]["indicators"].push_back(J(R"({"id":"vol_1","type":" vol "})"));
  doc["components"]["indicators"].push_back(J(R"({"name":"  ","type":""})"));
  doc["components"]["indicators"].push_back(J(R"({"type":"boll"})"));
  doc["components"]["conditions"][1].erase("name");
  EXPECT_EQ(SDLDigest(doc), J(R"({
    "strategy_name": "RSI 反弹",
    "indicators": ["rsi_1 RSI", "MA_1", "vol_1 vol", "boll"],
    "conditions": ["cond_1 超卖", "cond_2 in_range"],
    "entry": "cond_1 超卖", "exit": "cond_2"})"));
  EXPECT_EQ(SDLDigestLine(doc), "RSI 反弹；rsi_1 RSI/MA_1/vol_1 vol/boll；入场 cond_1 超卖；出场 cond_2");

  // A trigger naming a missing node is kept with a not-found mark, and the name is taken from
  // "name". The line leaves out the empty indicator list and the empty exit.
  Json bare = J(R"({"name":"n","components":{"signals":{"entry":{"parameters":{"trigger_condition":"gone"}}}}})");
  EXPECT_EQ(SDLDigest(bare), J(R"({"strategy_name":"n","indicators":[],"conditions":[],"entry":"gone（未找到对应条件）","exit":""})"));
  EXPECT_EQ(SDLDigestLine(bare), "n；入场 gone（未找到对应条件）");

  // With a condition but no signals, the line reports the entry as unbound.
  Json unbound = J(R"({"components":{"conditions":[{"id":"c"}]}})");
  EXPECT_EQ(SDLDigestLine(unbound), "入场未绑定");

  // Each of these lacks a components object or is not an object at all, and each gives
  // {"empty":true} and an empty line.
  for (const char* none : {R"({"strategy_name":"x"})", R"({"components":[]})", "[1]", "null"}) {
    EXPECT_EQ(SDLDigest(J(none)), J(R"({"empty":true})")) << none;
    EXPECT_EQ(SDLDigestLine(J(none)), "") << none;
  }
}

}  // namespace
}  // namespace tamor::ai
