// Hostile callers and bad input: forged command names, thread exhaustion,
// huge page views, swapped-in files, leftovers after a kill.

#include <gtest/gtest.h>

#include <string>

#include "bridge_call.h"
#include "engine/sim/sim.h"
#include "shell/capability.h"
#include "shell/commands.h"
#include "shell/text.h"
#include "src/main.h"

namespace {

using json = nlohmann::json;
using bridge_test::call;

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    shell::set_command_handler(zavo::command_dispatcher);
  }
};

// A name is its whole bytes: a prefix that names a command, a built-in
// included, is no such command.
TEST_F(Hostile, CommandNamesAreMatchedWhole) {
  using namespace std::string_literals;
  for (std::string name : {"power\0junk"s, "power\0"s, "power\xEF\xBF\xBDjunk"s, "shell:event|listen\0x"s,
                           "shell:event|listen\xEF\xBF\xBD"s, "resources\n"s}) {
    auto out = call("shell", name, json{{"event", "tab"}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, shell::no_such_command_text(name));
  }
  shell::grant_window("shell", {"event:listen"});
  EXPECT_TRUE(call("shell", "shell:event|listen", json{{"event", "tab"}}).ok);
}

TEST(LoneSurrogates, EscapesOfLoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"("power\ud800junk")", R"("power\ufffdjunk")"},
      {R"("\udc00")", R"("\ufffd")"},
      {R"("\ud800")", R"("\ufffd")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("a\u0000b\"")", R"("a\u0000b\"")"},
      {R"("\ud80")", R"("\ud80")"},
      {"\"\\", "\"\\"},
  };
  for (auto const& c : cases) EXPECT_EQ(shell::repair_lone_surrogate_escapes(c.in), c.out) << c.in;
  auto parsed = json::parse(shell::repair_lone_surrogate_escapes(R"("power\ud800junk")"));
  EXPECT_EQ(parsed.get<std::string>(), "power\xEF\xBF\xBDjunk");
}

}  // namespace
