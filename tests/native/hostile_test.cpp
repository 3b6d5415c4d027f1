// Hostile callers and bad input: forged command names, thread exhaustion,
// huge page views, swapped-in files, leftovers after a kill.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "bridge_call.h"
#include "data_home.h"
#include "engine/page_view.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "shell/capability.h"
#include "shell/commands.h"
#include "shell/tasks.h"
#include "src/main.h"
#include "src/page_views.h"
#include "src/prefs.h"
#include "src/web_url.h"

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
  for (auto const& c : cases) EXPECT_EQ(base::repair_lone_surrogate_escapes(c.in), c.out) << c.in;
  auto parsed = json::parse(base::repair_lone_surrogate_escapes(R"("power\ud800junk")"));
  EXPECT_EQ(parsed.get<std::string>(), "power\xEF\xBF\xBDjunk");
}

TEST(PageViewRect, RectanglesStayInsideWhatTheWindowShows) {
  struct Case {
    engine::Rect in;
    int win_w, win_h;
    engine::Rect out;
  } cases[] = {
      {{10, 20, 300, 200}, 1400, 900, {10, 20, 300, 200}},
      {{0, 0, 32768, 32768}, 1400, 900, {0, 0, 1400, 900}},
      {{0, 0, 32768, 40000}, 0, 0, {0, 0, 16384, 16384}},
      {{0, 0, 20000, 100}, 30000, 30000, {0, 0, 16384, 100}},
      {{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, 1400, 900, {1400, 900, 1400, 900}},
      {{-5, -5, 0, -1}, 1400, 900, {0, 0, 1, 1}},
  };
  for (auto const& c : cases) {
    auto r = engine::shown_rect(c.in, c.win_w, c.win_h);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
              (std::vector<int>{c.out.x, c.out.y, c.out.width, c.out.height}));
  }
}

// "create", "resize" and "show" with sizes GTK cannot draw keep the program
// alive and answer as usual.
TEST_F(Hostile, HugePageViewsAreClamped) {
  DataHome home;
  sim::reset_pages();
  sim::add_window("shell");
  zavo::ControlArgs a;
  a.caller = "shell";
  a.id = 3;
  a.url = "https://site.example/";
  a.rect[0] = 4000000000u;
  a.rect[1] = 0;
  a.rect[2] = 32768;
  a.rect[3] = 4294967295u;
  for (std::string op : {"create", "resize", "show"}) {
    a.op = op;
    auto r = zavo::control(a);
    ASSERT_TRUE(r) << op << ": " << r.error();
    EXPECT_EQ(*r, "");
    sim::drain_ui();
    auto v = sim::page_view(engine::PageId{3});
    ASSERT_TRUE(v);
    EXPECT_EQ((std::vector<int>{v->rect.x, v->rect.y, v->rect.width, v->rect.height}),
              (std::vector<int>{16384, 0, 16384, 16384}));
  }
  sim::reset_pages();
}

// Entries typed as people type them block the site they name, in both forms
// of the record.
TEST(BlockedList, EntriesAreCanonicalHosts) {
  std::vector<std::string> typed = {"bücher.example", "Blocked.Example", ".lead.example", "trail.example.", "a/b", ""};
  std::vector<std::string> canonical = {"xn--bcher-kva.example", "blocked.example", "lead.example", "trail.example",
                                        "a/b", ""};
  json object = {{"blocked", typed}};
  json array = json::array({false, false, false, false, false, false, false, false, false, false, typed});
  for (auto const& text : {object.dump(), array.dump()}) {
    auto prefs = zavo::deserialize_prefs(text);
    ASSERT_TRUE(prefs) << prefs.error();
    EXPECT_EQ(prefs->blocked, canonical);
  }
  auto prefs = zavo::deserialize_prefs(object.dump());
  for (std::string host : {"xn--bcher-kva.example", "www.blocked.example", "lead.example", "trail.example"})
    EXPECT_TRUE(zavo::host_in_domain_list(host, prefs->blocked)) << host;
  EXPECT_FALSE(zavo::host_in_domain_list("example", prefs->blocked));
}

unsigned own_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(8)));
  return 0;
}

// Under a process limit, concurrent commands that cannot get a thread are
// answered with a clear text, and the program goes on once threads are free.
// sync_open waits for its dialog on the blocking pool, a thread each, so the
// system's refusal reaches the calls beyond the limit (the pool's own limit is
// far above 60). Root ignores the limit, so the child runs as nobody.
void commands_under_a_process_limit() {
  if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
  rlimit old{};
  getrlimit(RLIMIT_NPROC, &old);
  rlimit tight = old;
  tight.rlim_cur = own_threads() + 6;
  if (setrlimit(RLIMIT_NPROC, &tight) != 0) _exit(3);
  std::vector<std::future<bridge_test::Outcome>> calls;
  for (int i = 0; i < 60; ++i) calls.push_back(bridge_test::start_call("shell", "sync_open", json::object()));
  int refused = 0;
  for (auto& f : calls) {
    while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
      if (sim::wait_dialog(std::chrono::milliseconds(20))) sim::answer_dialog(std::nullopt);
    auto out = f.get();
    if (!out.ok && out.error == base::kTooManyTasksText) ++refused;
    else if (!out.ok || !out.value.is_null()) _exit(4);
  }
  if (refused == 0 || refused == 60) _exit(5);
  if (setrlimit(RLIMIT_NPROC, &old) != 0) _exit(6);
  auto after = bridge_test::start_call("shell", "sync_open", json::object());
  if (sim::wait_dialog()) sim::answer_dialog(std::nullopt);
  auto out = after.get();
  _exit(out.ok ? 0 : 7);
}

TEST_F(Hostile, CommandsThatGetNoThreadFailWithAClearText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  sim::add_window("shell");
  EXPECT_EXIT(commands_under_a_process_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
