#include "desktop/test_seams.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tamor::desktop {
namespace {

TEST(TestSeams, EachIsOffUnlessItsVariableIsSetAndTheBuildHasThem) {
  std::map<std::string, std::string> env;
  auto read = [&] {
    return ReadTestSeams([&](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  };
  TestSeams none = read();
  EXPECT_TRUE(none.save_dir.empty());
  EXPECT_FALSE(none.no_market_store);
  EXPECT_FALSE(none.loopback_webhooks);

  env = {{"LANQUANT_TEST_SAVE_DIR", "/tmp/exports"},
         {"LANQUANT_TEST_NO_MARKET_STORE", "1"},
         {"LANQUANT_TEST_LOOPBACK_WEBHOOKS", "1"}};
  TestSeams set = read();
#ifdef TAMOR_TEST_SEAMS
  EXPECT_EQ(set.save_dir, "/tmp/exports");
  EXPECT_TRUE(set.no_market_store);
  EXPECT_TRUE(set.loopback_webhooks);
  env = {{"LANQUANT_TEST_NO_MARKET_STORE", "true"}, {"LANQUANT_TEST_LOOPBACK_WEBHOOKS", ""}};
  EXPECT_FALSE(read().no_market_store);  // only "1" switches one on
  EXPECT_FALSE(read().loopback_webhooks);
#else
  EXPECT_TRUE(set.save_dir.empty());
  EXPECT_FALSE(set.no_market_store);
  EXPECT_FALSE(set.loopback_webhooks);
#endif
}

}  // namespace
}  // namespace tamor::desktop
