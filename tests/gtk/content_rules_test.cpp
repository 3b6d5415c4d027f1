// The content-blocker rules that stand in for DevTools' blocked URLs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/gtk/content_rules.h"

namespace {

using json = nlohmann::json;

TEST(PageContentRules, PatternsBecomeAnchoredBlockRules) {
  auto rules =
      json::parse(gtkx::blocked_url_rules({"*://ads.example/*", "*://*.ads.example/*", "https://x+y.test/a?b"}));
  ASSERT_EQ(rules.size(), 3u);
  // A star becomes .* and a literal dot is escaped; the trailing star vanishes because the filter
  // has no end anchor, so whatever follows the slash still matches.
  EXPECT_EQ(rules[0]["trigger"]["url-filter"], "^.*://ads\\.example/");
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], "^.*://.*\\.ads\\.example/");
  // Left unescaped, + and ? would act as regex quantifiers.
  EXPECT_EQ(rules[2]["trigger"]["url-filter"], "^https://x\\+y\\.test/a\\?b");
  for (auto& r : rules) EXPECT_EQ(r["action"]["type"], "block");
  EXPECT_EQ(gtkx::blocked_url_rules({}), "[]");
}

}  // namespace
