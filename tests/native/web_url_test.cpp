/*
 * Checks the rules that decide which addresses count as web or loopback addresses, how hosts match
 * a domain list, and which launch arguments are taken as addresses. Most tests run a table of
 * inputs through one function, with addresses parsed first because the rules work on the
 * normalised host. The SecondInstance tests instead run the handler on the simulated ui thread,
 * drain it, and read back the events and window calls it left in the simulator's log.
 */
#include "src/web_url.h"

#include <gtest/gtest.h>

#include "base/origin.h"
#include "engine/sim/sim.h"
#include "src/launch.h"

namespace {

// Text that does not parse gives false as well, so a false result does not tell a refused address
// from an unreadable one.
bool web(std::string const& text) {
  auto u = url::parse(text);
  return u && zavo::is_web_url(*u);
}
bool loopback(std::string const& text) {
  auto u = url::parse(text);
  return u && zavo::is_loopback_host(*u);
}

TEST(WebUrl, IsWebUrl) {
  // Only http and https pass, and only without a user name or password. The port plays no part.
  struct Case {
    std::string url;
    bool web;
  } cases[] = {
      {"https://example.com/", true},
      {"HTTPS://EXAMPLE.COM/Path", true},  // parsing lower-cases scheme and host
      {"http://example.com./", true},
      {"http://example.com...:8080/", true},
      {"https://example.com:443/", true},
      {"https://example.com:1/", true},
      {"http://localhost/", true},
      {"http://127.0.0.1:3000/x", true},
      {"http://[::1]/", true},
      {"https://user@example.com/", false},
      {"https://user:pw@example.com/", false},
      {"https://:pw@example.com/", false},  // empty user name, but a password
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
      {"zavo://zavo.localhost/index.html", false},
      {"ws://example.com/", false},
      {"http://./", true},  // only dots: the internal-host test is skipped
  };
  for (auto const& c : cases) EXPECT_EQ(web(c.url), c.web) << c.url;

  for (std::string host : base::kInternalHosts)
    for (std::string suffix : {"", ".", "...", ":8080"}) {
      // Neither trailing dots nor a port may hide an internal name, under either scheme.
      EXPECT_FALSE(web("http://" + host + suffix + "/")) << host + suffix;
      EXPECT_FALSE(web("https://" + host + suffix + "/x")) << host + suffix;
    }
  // Caught because parsing has lower-cased the host before it is compared.
  EXPECT_FALSE(web("https://ZAVO.LOCALHOST/"));
  EXPECT_TRUE(web("https://other.zavo.localhost/"));  // only the three names themselves
}

TEST(WebUrl, IsLoopbackHost) {
  struct Case {
    std::string url;
    bool loopback;
  } cases[] = {
      {"http://localhost/", true},
      {"http://LOCALHOST:8080/", true},
      {"http://127.0.0.1/", true},
      {"http://127.1/", true},  // normalised to 127.0.0.1
      {"http://0x7f.0.0.1/", true},
      {"http://[::1]/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},  // normalised to [::1]
      {"http://127.0.0.2/", false},
      {"http://localhost./", false},
      {"http://sub.localhost/", false},
      {"http://[::2]/", false},
      {"about:blank", false},
  };
  for (auto const& c : cases) EXPECT_EQ(loopback(c.url), c.loopback) << c.url;
}

TEST(WebUrl, HostInDomainList) {
  std::vector<std::string> list = {"example.com"};
  // A host matches when it equals an entry or ends with a dot followed by the entry. That is why
  // ".example.com" matches and "badexample.com" does not.
  struct Case {
    std::string host;
    bool in;
  } cases[] = {
      {"example.com", true},   {"www.example.com", true}, {"a.b.example.com", true},
      {".example.com", true},  {"badexample.com", false},  // no dot before the entry
      {"example.com.", false},                             // trailing dots are the caller's business
      {"EXAMPLE.COM", false},                              // byte for byte
      {"example.co", false},   {"xample.com", false},     {"", false},
  };
  for (auto const& c : cases) EXPECT_EQ(zavo::host_in_domain_list(c.host, list), c.in) << c.host;

  EXPECT_FALSE(zavo::host_in_domain_list("example.com", {}));
  // An empty entry matches nothing, not even an empty host.
  EXPECT_FALSE(zavo::host_in_domain_list("", {""}));
  EXPECT_FALSE(zavo::host_in_domain_list("example.com", {""}));
  // Entries are not stripped of trailing dots either, so one written with a dot misses the plain
  // host.
  EXPECT_FALSE(zavo::host_in_domain_list("example.com", {"example.com."}));
  // The empty and the unrelated entry are passed over, and "test" still matches "x.test" as its
  // parent domain.
  EXPECT_TRUE(zavo::host_in_domain_list("x.test", {"", "other.org", "test"}));
}

TEST(WebUrl, TrailingDotsStrippedBeforeTheBlockedTest) {
  // The same site with a trailing dot must not slip past a blocked list.
  struct Case {
    // Every trailing dot goes, so "..." becomes empty, while dots inside the name stay.
    std::string_view in, out;
  } cases[] = {{"blocked.example.", "blocked.example"}, {"a...", "a"}, {"a.b", "a.b"}, {"...", ""}, {"", ""}};
  for (auto const& c : cases) EXPECT_EQ(zavo::strip_trailing_dots(c.in), c.out) << c.in;

  auto u = url::parse("https://Blocked.Example./");
  ASSERT_TRUE(u);
  // Parsing lower-cases the host but keeps its trailing dot, so the unstripped host misses the
  // entry.
  EXPECT_FALSE(zavo::host_in_domain_list(*u->host, {"blocked.example"}));
  EXPECT_TRUE(zavo::host_in_domain_list(zavo::strip_trailing_dots(*u->host), {"blocked.example"}));
}

TEST(WebUrl, LaunchUrlFromArgs) {
  struct Case {
    // The first argument that is a web address wins, and is returned as given, not in its parsed
    // form. Flags, paths, other schemes, addresses with a user name and internal hosts are skipped
    // without ending the search.
    std::vector<std::string> args;
    std::optional<std::string> url;
  } cases[] = {
      {{"--flag", "word", "https://Example.com:443/a/../b"}, "https://Example.com:443/a/../b"},  // as typed
      {{"HTTPS://EXAMPLE.COM"}, "HTTPS://EXAMPLE.COM"},
      {{"/tmp/file.html", "http://a.example/", "http://b.example/"}, "http://a.example/"},
      {{"ftp://a.example/", "about:blank", "https://user@a.example/"}, std::nullopt},
      {{"https://zavo.localhost/", "https://files.zavo.localhost./"}, std::nullopt},
      {{"https://a.example/\xFF", "http://b.example/"}, "http://b.example/"},  // not text: skipped
      {{}, std::nullopt},
  };
  for (auto const& c : cases) {
    auto got = zavo::launch_url_from_args(c.args);
    // back() on an empty vector is undefined, so the case without arguments gets a fixed label.
    EXPECT_EQ(got, c.url) << (c.args.empty() ? "(none)" : c.args.back());
  }
}

TEST(WebUrl, ProcessArgsAreKept) {
  zavo::set_process_args({"--x", "https://a.example/"});
  EXPECT_EQ(zavo::process_args(), (std::vector<std::string>{"--x", "https://a.example/"}));
  EXPECT_EQ(zavo::launch_url_from_args(zavo::process_args()), "https://a.example/");
  // The arguments are kept for the whole process; emptying them keeps these from reaching a later
  // test.
  zavo::set_process_args({});
}

class SecondInstance : public ::testing::Test {
 protected:
  // Adds no window on purpose: each test decides whether one exists.
  void SetUp() override { sim::reset(); }
  void launch(std::vector<std::string> args) {
    sim::run_ui([&] { zavo::on_second_instance(args, "/some/cwd"); });
    // Lets work that the handler queued finish before the test reads the log.
    sim::drain_ui();
  }
  // Payloads are JSON text, so the expected strings include the surrounding quotes and escapes.
  // The label check also makes sure that every such event went to the shell.
  std::vector<std::string> external_payloads() {
    std::vector<std::string> out;
    for (auto const& e : sim::events_named("external")) {
      EXPECT_EQ(e.label, "shell");
      out.push_back(e.payload);
    }
    return out;
  }
};

TEST_F(SecondInstance, SendsEveryWebAddressInOrderAndBringsTheWindowForward) {
  sim::add_window("shell");
  sim::add_view("shell", "shell");
  // Both web addresses are sent, unlike launch_url_from_args, which stops at the first. The quotes
  // in the last one must arrive escaped.
  launch({"/usr/bin/zavo", "https://a.example/", "--flag", "about:blank", "HTTP://B.example/\"q\""});
  EXPECT_EQ(external_payloads(),
            (std::vector<std::string>{"\"https://a.example/\"", "\"HTTP://B.example/\\\"q\\\"\""}));
  // The whole log is compared, so the order matters too: the window is restored before it gets the
  // focus.
  EXPECT_EQ(sim::calls(), (std::vector<std::string>{"unminimize shell", "focus-window shell"}));
}

TEST_F(SecondInstance, FirstArgumentIsAlwaysTheProgramPath) {
  sim::add_window("shell");
  sim::add_view("shell", "shell");
  // Both would pass as web addresses, so only its position rules out the first.
  launch({"https://dropped.example/", "https://kept.example/"});
  EXPECT_EQ(external_payloads(), (std::vector<std::string>{"\"https://kept.example/\""}));
}

TEST_F(SecondInstance, WithoutAddressesOnlyBringsTheWindowForward) {
  sim::add_window("shell");
  sim::add_view("shell", "shell");
  // A plain file path is not an address, so no event is sent for it.
  launch({"/usr/bin/zavo", "/home/u/page.html"});
  EXPECT_TRUE(external_payloads().empty());
  EXPECT_EQ(sim::calls(), (std::vector<std::string>{"unminimize shell", "focus-window shell"}));
}

TEST_F(SecondInstance, FailuresToRestoreOrFocusAreIgnored) {
  sim::add_window("shell");
  sim::add_view("shell", "shell");
  // The failure hits the first window operation, the restore, which therefore is missing from the
  // log below. The focus and the event must still follow.
  sim::fail_next_window_op("no display");
  launch({"/usr/bin/zavo", "https://a.example/"});
  EXPECT_EQ(external_payloads(), (std::vector<std::string>{"\"https://a.example/\""}));
  EXPECT_EQ(sim::calls(), (std::vector<std::string>{"focus-window shell"}));
}

TEST_F(SecondInstance, BeforeTheWindowExistsNothingHappens) {
  // No window or view was added, so there is no target for the address or the focus.
  launch({"/usr/bin/zavo", "https://a.example/"});
  EXPECT_TRUE(sim::events().empty());
  EXPECT_TRUE(sim::calls().empty());
}

}  // namespace
