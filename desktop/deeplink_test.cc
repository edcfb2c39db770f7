/*
 * Checks which argument ExtractDeepLink picks and how a case-kept link comes back. It also checks
 * that PendingDeepLink gives a link out only once, and when it keeps a link or hands it on.
 */
#include "desktop/deeplink.h"

#include <gtest/gtest.h>

namespace tamor::desktop {
namespace {

TEST(ExtractDeepLink, FirstLinkTrimmedWithItsCaseKept) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  // Only the first match counts; a scheme preceded by other letters, a single slash or the bare
  // name does not match, while the scheme with nothing after it does.
  const Case cases[] = {
      {{"--flag", "  LanQuant://Strategy/42?x=1 \t"}, "LanQuant://Strategy/42?x=1"},
      {{"LANQUANT://auth?state=a", "lanquant://strategy/7"}, "LANQUANT://auth?state=a"},
      {{"--bridge", "xlanquant://strategy/1", "lanquant:/strategy/1", "lanquant"}, ""},
      {{}, ""},
      {{"lanquant://"}, "lanquant://"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractDeepLink(c.args), c.want) << c.want;
}

TEST(PendingDeepLink, TakenOnceAndNewerReplacesOlder) {
  PendingDeepLink p;
  p.Set("lanquant://strategy/1");
  p.Set("");  // ignored
  p.Set("lanquant://strategy/2");
  EXPECT_EQ(p.Consume(), "lanquant://strategy/2");
  EXPECT_EQ(p.Consume(), "");
}

// The steps follow the flag: before Consume a link is kept; after Consume it is handed on; after
// PageLoading it is kept again.
TEST(PendingDeepLink, LinksWaitUntilThePageListens) {
  PendingDeepLink p;
  EXPECT_FALSE(p.Arrive("lanquant://strategy/3"));  // the page has not asked yet: kept
  EXPECT_EQ(p.Consume(), "lanquant://strategy/3");
  EXPECT_TRUE(p.Arrive("lanquant://strategy/4"));  // now listening: hand on as an event
  EXPECT_EQ(p.Consume(), "");
  EXPECT_FALSE(p.Arrive(""));
  p.PageLoading();
  EXPECT_FALSE(p.Arrive("lanquant://strategy/5"));
  EXPECT_EQ(p.Consume(), "lanquant://strategy/5");
}

}  // namespace
}  // namespace tamor::desktop
