// The method table against its manifest (frontend/src/bridge/methods.json), which the web
// application's typed wrappers come from too: the bound rows are exactly the registered
// methods, with the manifest's number of arguments, and each answers without an engine what
// its row says.
#include <gtest/gtest.h>

#include <set>

#include "desktop/app.h"
#include "desktop/test_util.h"
#include "engine/data/marketdb/market_db.h"
#include "tests/fakes/fake_website.h"

namespace tamor::desktop {
namespace {

namespace fs = std::filesystem;
using testing::FakeRuntime;
using testing::ReadText;
using testing::TempDir;

struct Row {
  std::string name;
  size_t arity = 0;
  bool bound = false;
  int64_t issue = 0;
  OJson without_engine;  // null: the error "local engine not initialized"
};

std::vector<Row> ReadManifest() {
  auto parsed = ParseOrderedJson(ReadText(LQ_METHOD_MANIFEST));
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message());
  std::vector<Row> rows;
  if (!parsed) return rows;
  for (const OJson& m : parsed->at("methods")) {
    Row r;
    r.name = m.at("name").get<std::string>();
    r.arity = m.at("args").size();
    r.bound = m.at("bound").get<bool>();
    r.issue = m.value("issue", int64_t{0});
    r.without_engine = m.value("without_engine", OJson());
    rows.push_back(std::move(r));
  }
  return rows;
}

class MethodTableTest : public ::testing::Test {
 protected:
  MethodTableTest() : data_(tmp_.path()), log_(data_.File("error.log")) {}

  void Start(bool with_engine) {
    // A folder where the user database should be: the engine cannot be created.
    if (!with_engine) fs::create_directories(data_.File(kUserDatabaseName));
    // A folder where the market store's main file should be: the program runs without a store,
    // so the answers without one are what these tables show.
    fs::create_directories(data_.File(std::string(marketdb::kMainFileName)));
    // The update check asks a fake website, never the maker's.
    app_.UseWebsite(site_.BaseURL());
    app_.Startup(&runtime_, data_, log_, std::make_shared<sqlite::FileKeyStore>(data_.path()));
    ASSERT_EQ(app_.LocalReady(), with_engine);
  }
  shell::Answer Call(const std::string& method, const OJson& args) { return app_.methods().Call(method, args); }

  TempDir tmp_;
  DataDir data_;
  ErrorLog log_;
  fakes::FakeWebsite site_;
  FakeRuntime runtime_;
  App app_;
};

TEST_F(MethodTableTest, ManifestListsEveryMethodOnceAndItsBoundRowsAreTheTable) {
  const std::vector<Row> rows = ReadManifest();
  ASSERT_EQ(rows.size(), 116u);
  std::set<std::string> names, bound;
  for (const Row& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << "twice: " << r.name;
    if (r.bound) {
      bound.insert(r.name);
      EXPECT_EQ(r.issue, 0) << r.name << " is bound but still names an issue";
    } else {
      EXPECT_GT(r.issue, 25) << r.name << " is not bound and names no issue that binds it";
    }
  }
  const std::vector<std::string> registered = app_.methods().Names();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), bound);

  // One argument more than the row has is refused: the table takes what the manifest says.
  for (const Row& r : rows) {
    if (!r.bound) continue;
    OJson args = OJson::array();
    for (size_t i = 0; i <= r.arity; ++i) args.push_back(nullptr);
    auto got = Call(r.name, args);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().message(), fmt::format("{} takes {} argument{}, got {}", r.name, r.arity,
                                                 r.arity == 1 ? "" : "s", r.arity + 1));
  }
}

TEST_F(MethodTableTest, WithoutAnEngineEachRowAnswersWhatItsManifestRowSays) {
  Start(false);
  for (const Row& r : ReadManifest()) {
    if (!r.bound) continue;
    SCOPED_TRACE(r.name);
    const OJson& rule = r.without_engine;
    OJson args = rule.is_object() && rule.contains("args") ? rule.at("args") : OJson::array();
    auto got = Call(r.name, args);
    if (rule.is_null()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "local engine not initialized");
    } else if (rule == "as usual") {
      EXPECT_TRUE(got || got.error().message() != "local engine not initialized");
    } else if (rule.contains("result")) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, rule.at("result"));
    } else {
      ASSERT_TRUE(rule.contains("result_has")) << "unknown rule " << rule.dump();
      ASSERT_TRUE(got) << got.error().message();
      for (const auto& [key, want] : rule.at("result_has").items()) EXPECT_EQ(got->value(key, OJson()), want) << key;
    }
  }
}

TEST_F(MethodTableTest, PositionalArgumentsDecodeByTheRecordsRules) {
  // An engine without a market store: a folder stands where the store's file should be, so
  // the answers without one show.
  fs::create_directories(data_.File("tamor-market.db"));
  Start(true);
  struct Case {
    const char* method;
    const char* args;
    const char* want;  // the answer as JSON text, or the whole error text
    bool ok;
  };
  const Case cases[] = {
      // Good arguments.
      {"GetVersion", "[]", R"("3.1.3")", true},
      {"RunRealityCheck", R"([{"equity_curve": [1, 2]}])", "{}", true},  // too short for any part
      {"GetBatchBacktestJob", R"(["no-such-job"])", "job no-such-job not found", false},
      {"CancelVisualBacktest", R"(["x"])", "job x not found", false},
      {"SubmitBatchBacktest", R"([{"symbols": ["BTCUSDT"], "unknown_key": 1}])", "market database not initialized",
       false},
      {"SubmitParamLabScan", R"([{"symbols": ["BTCUSDT"]}])", "local market store unavailable in this build", false},
      // A missing trailing argument, or null, is the zero value.
      {"GetScreeningJob", "[]", "job  not found", false},
      {"GetParamLabJob", "[null]", "job  not found", false},
      {"SubmitLinearBacktest", "[]", "market database not initialized", false},
      {"RunRealityCheck", "[]", "{}", true},
      {"SaveTextAs", R"(["a.csv"])", R"("")", true},  // the dialog was cancelled
      // A wrong JSON type fails, naming the method and the argument's position.
      {"GetBatchBacktestJob", "[5]",
       "json: cannot unmarshal number 5 into field GetBatchBacktestJob.arg0 of type string", false},
      {"SaveImageAs", R"(["a.png", true])", "json: cannot unmarshal bool into field SaveImageAs.arg1 of type string",
       false},
      {"SubmitBatchBacktest", R"([{"symbols": "BTCUSDT"}])",
       "SubmitBatchBacktest.arg0: json: cannot unmarshal string into field BatchRequest.symbols of type array", false},
      {"SubmitVisualBacktest", R"(["BTCUSDT"])",
       "SubmitVisualBacktest.arg0: json: cannot unmarshal string into value of type VisualRequest", false},
      {"RunRealityCheck", R"([{"n_trials": 2.5}])",
       "RunRealityCheck.arg0: json: cannot unmarshal number 2.5 into field RealityCheckInput.n_trials of type int64",
       false},
      {"SaveConfig", R"([{"theme": 5}])",
       "SaveConfig.arg0: json: cannot unmarshal number 5 into field Config.theme of type string", false},
      // Too many arguments, and arguments that are not a list.
      {"CancelParamLabJob", R"(["a", "b"])", "CancelParamLabJob takes 1 argument, got 2", false},
      {"GetVersion", R"({"a": 1})", "arguments of GetVersion must be a JSON array", false},
  };
  runtime_.SetDialogAnswer("");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.args);
    auto got = Call(c.method, OJson::parse(c.args));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, OJson::parse(c.want));
    } else {
      ASSERT_FALSE(got) << got->dump();
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(MethodTable, AMethodThatThrowsAnswersItsTextAndTheTableGoesOn) {
  shell::MethodTable table;
  table.Add("Throws", [](const OJson&) -> shell::Answer { throw std::runtime_error("boom"); });
  table.Add("ThrowsAnything", [](const OJson&) -> shell::Answer { throw 42; });
  auto a = table.Call("Throws", OJson::array());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "Throws: boom");
  auto b = table.Call("ThrowsAnything", OJson::array());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "ThrowsAnything: unknown exception");
}

}  // namespace
}  // namespace tamor::desktop
