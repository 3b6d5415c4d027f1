/*
 * Checks what the interface page rests on: its stored assets and content types, the content
 * policy, the marker file that turns the GPU off, the guard on its addresses, its window, and the
 * fixed configuration. Plain functions are run over tables of cases. The window tests reset the
 * simulator, make their calls on the ui thread and read back the state and calls it recorded.
 * Where a function logs, the captured stderr text is checked too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <utility>

#include "data_home.h"
#include "engine/page_view.h"
#include "engine/sim/page_view_sim.h"
#include "engine/sim/sim.h"
#include "shell/assets.h"
#include "src/content_policy.h"
#include "src/main.h"
#include "src/rendering_marker.h"
#include "src/accelerator_keys.h"

namespace fs = std::filesystem;

namespace {

TEST(Assets, FallbacksEndAtTheInterfacePage) {
  // The page that the fallback cases below are compared with, byte for byte.
  auto index = shell::serve_asset("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  EXPECT_NE(index->bytes.find("<html"), std::string::npos);
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html?x=1#top", "/index.html"},
      {"/missing-script.js", "/index.html"},
      {"/vendor/missing/", "/index.html"},
  };
  // A query, a fragment, a missing extension and an unknown path all end at the same page. Because
  // serve_asset succeeds for unknown paths too, success alone proves nothing; the served path has
  // to be compared.
  for (auto const& c : cases) {
    auto a = shell::serve_asset(c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->path, c.served) << c.request;
    EXPECT_EQ(a->bytes, index->bytes) << c.request;
  }
  // Every stored file decompresses to its recorded size.
  for (auto const& [path, size] : shell::asset_list()) {
    auto a = shell::serve_asset(path);
    ASSERT_TRUE(a) << path;
    // Without this a stored path that could not be found would go unnoticed here, answered by the
    // fallback page.
    EXPECT_EQ(a->path, path);
    EXPECT_EQ(a->bytes.size(), size) << path;
  }
  EXPECT_EQ(shell::find_asset("index.html"), nullptr);  // stored paths start with "/"
}

TEST(Assets, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.html", "text/html"},         {"/a.js", "text/javascript"},   {"/a.mjs", "text/javascript"},
      {"/a.css", "text/css"},           {"/a.svg", "image/svg+xml"},    {"/a.png", "image/png"},
      {"/f.woff2", "font/woff2"},       {"/f.ttf", "font/ttf"},         {"/vendor/LICENSE", "text/plain"},
      {"/x.txt", "text/plain"},         {"/dir.d/file", "text/plain"},
  };
  // The dot in "/dir.d/file" belongs to a folder, so that path counts as having no extension and
  // gets text/plain, as LICENSE does.
  for (auto const& c : cases) EXPECT_EQ(shell::content_type_for(c.path), c.type) << c.path;
}

TEST(ContentPolicy, InlineBlocksAreAllowedByTheirHashesAndNothingElse) {
  // SHA-256 of "a" and of "b\n"; a block with attributes is not an inline block of ours.
  std::string html = "<script>a</script><script src=\"x.js\"></script><style>b\n</style><script type=module>c</script>";
  EXPECT_EQ(zavo::inline_block_hashes(html, "script"), "'sha256-ypeBEsobvcr6wjGzmiPcTaeG7/gUfE5yuYB3ha/uSLs='");
  // The hash covers the exact text between the tags, so the newline after "b" counts.
  EXPECT_EQ(zavo::inline_block_hashes(html, "style"), "'sha256-AmOCmYm2/ZVPcrqvL8ZLwuLwHWktTecphuqAj26ZgT8='");
  // Comment and blank lines go, trailing blanks are trimmed and the rest is joined with "; ". The
  // hashes are added to script-src alone, not to script-src-elem, whose name begins the same way.
  EXPECT_EQ(zavo::policy_header("# note\ndefault-src 'none'\n\nscript-src-elem 'self'\nscript-src 'self'  \n",
                                "'sha256-x'"),
            "default-src 'none'; script-src-elem 'self'; script-src 'self' 'sha256-x'");

  // The interface runs its two inline scripts and its files, never an
  // evaluated text; the editor's frame is a sandbox with its own rules.
  std::string const& interface = zavo::content_policy("/index.html");
  // A SHA-256 digest is 32 bytes, which base64 writes as 44 characters with padding. The count of
  // two is exact: adding or removing an inline script in the page means changing it here.
  EXPECT_TRUE(std::regex_search(interface, std::regex("(^|; )script-src 'self'( 'sha256-[A-Za-z0-9+/=]{44}'){2};")))
      << interface;
  EXPECT_EQ(interface.find("unsafe"), std::string::npos) << interface;
  for (auto directive : {"object-src 'none'", "base-uri 'none'", "form-action 'none'"})
    EXPECT_NE(interface.find(directive), std::string::npos) << directive;
  EXPECT_EQ(zavo::content_policy("/vendor/math.js"), interface);
  // rfind with position 0 can match only at the start, so this is a prefix test, and the sandbox
  // directive must come first.
  EXPECT_EQ(zavo::content_policy("/scratch.html").rfind("sandbox allow-scripts; default-src 'none';", 0), 0u);
}

// Each test starts with a fresh data home and known inherited arguments, so that replaced
// arguments can be told from untouched ones.
class Marker : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--inherited --flags", 1); }
  fs::path marker() { return dir_ / "ZavoBrowser" / "software-rendering"; }
  std::string args() { return std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"); }
  DataHome data_home_;
  // Must stay below data_home_: members are initialised in the order they are declared, and this
  // one copies the other's path.
  fs::path const dir_ = data_home_.path;
};

TEST_F(Marker, AnEmptyRegularFileTurnsTheGpuOffAndReplacesInheritedArguments) {
  EXPECT_EQ(zavo::software_rendering_marker_path(), marker());
  fs::create_directories(marker().parent_path());
  std::ofstream(marker()).close();
  // The result says whether the marker was found. The exact comparison after it shows that the
  // inherited flags are replaced, not added to.
  EXPECT_TRUE(zavo::apply_software_rendering_marker());
  EXPECT_EQ(args(), "--disable-gpu");
}

TEST_F(Marker, DirectoriesLinksAndAbsenceLeaveTheGpuOn) {
  EXPECT_FALSE(zavo::apply_software_rendering_marker());
  // The directory is made at the marker's own path. It is empty, so the plain remove below can
  // clear the path for the link.
  fs::create_directories(marker());
  EXPECT_FALSE(zavo::apply_software_rendering_marker());
  fs::remove(marker());
  std::ofstream(dir_ / "target").close();
  // The target is itself an empty regular file, which would count if it stood at the marker's
  // path. Only being a link disqualifies it.
  fs::create_symlink(dir_ / "target", marker());
  EXPECT_FALSE(zavo::apply_software_rendering_marker());
  // None of the three refused cases may have touched the variable.
  EXPECT_EQ(args(), "--inherited --flags");
}

// The scheme alone decides: a foreign host with a port passes under zavo, while the interface's
// own host is refused under http and https.
TEST(InterfaceGuard, OnlyTheShellSchemeLoads) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"zavo://zavo.localhost/index.html", true},
      {"zavo://other.host:99/any/path?q", true},
      // Nothing serves the interface over http(s).
      {"https://zavo.localhost/index.html?x=1", false},
      {"http://zavo.localhost/", false},
      {"http://zavo.localhost:80/", false},
      {"HTTPS://ZAVO.LOCALHOST/", false},
      {"http://zavo.localhost:8080/", false},
      {"https://zavo.localhost./", false},
      {"https://example.com/", false},
      {"about:blank", false},
  };
  for (auto const& c : cases) {
    testing::internal::CaptureStderr();
    bool allowed = zavo::guard_interface_navigation(c.url);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(allowed, c.allowed) << c.url;
    // An allowed address must log nothing and a refused one must log something; comparing the two
    // flags checks both.
    EXPECT_EQ(log.empty(), c.allowed) << c.url << " logged " << log;
    if (!c.allowed) {
      EXPECT_EQ(log.rfind("[Zavo] Zablokowano adres interfejsu: ", 0), 0u) << log;
    }
  }
}

TEST(InterfaceWindow, PageLoadEventsSetTheTitle) {
  sim::reset();
  sim::add_window("shell");
  // The hook and the window calls run on the ui thread, as in the program.
  sim::run_ui([] { ASSERT_TRUE(engine::set_window_title("shell", "Zavo • Ładowanie…").ok()); });
  // False stands for the start of a load and true for its end, as the expected log line shows.
  for (bool finished : {false, true}) {
    // The title is spoiled before each event, so a "Zavo" left by the first round cannot pass for
    // the second round's work.
    sim::run_ui([] { ASSERT_TRUE(engine::set_window_title("shell", "x").ok()); });
    testing::internal::CaptureStderr();
    sim::run_ui([&] { zavo::on_interface_page_load(finished, "zavo://zavo.localhost/index.html"); });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim::window_title("shell"), "Zavo");
    EXPECT_EQ(log, std::string("[Zavo] Interfejs: ") + (finished ? "Finished" : "Started") +
                       " zavo://zavo.localhost/index.html\n");
  }
  EXPECT_FALSE(zavo::deny_interface_new_window("https://example.com/"));
}

// A dead interface process leaves a window that answers nothing: the page is
// loaded again, and the old page's views are closed first, never left over
// the new page; another window's page views are not the interface's to close.
TEST(InterfaceWindow, ADeadProcessLoadsTheInterfaceAgainWithoutItsPageViews) {
  // Every reason listed must lead to the same recovery, so each round rebuilds the windows and
  // views from nothing.
  for (auto why : {engine::ProcessEnd::Crashed, engine::ProcessEnd::MemoryLimit, engine::ProcessEnd::ByProgram}) {
    sim::reset();
    sim::reset_pages();
    sim::add_window("other");
    sim::run_ui([] {
      engine::InterfaceViewSpec view;
      view.url = "zavo://zavo.localhost/index.html";
      view.on_process_gone = zavo::on_interface_process_gone;
      ASSERT_TRUE(engine::create_interface_window({"shell", "Zavo", 800, 600, 0, 0, false}, view).ok());
      // Pages 1 and 2 belong to the shell window. Page 3 belongs to another window and must
      // survive.
      for (auto [id, window] : {std::pair{1u, "shell"}, {2u, "shell"}, {3u, "other"}}) {
        engine::ViewSpec spec;
        spec.id = engine::PageId{id};
        spec.url = "https://a.example/";
        ASSERT_TRUE(engine::create_page_view(window, {0, 0, 10, 10}, std::move(spec)).ok());
      }
    });
    zavo::zen_active.store(1);
    // Forgets the calls made while setting up, so that the four counted below are the handler's
    // own.
    sim::clear_calls();
    testing::internal::CaptureStderr();
    // Goes through the hook stored in the view, as a real process end would, rather than calling
    // the function directly.
    sim::run_ui([&] { sim::interface_view()->on_process_gone(why); });
    std::string log = testing::internal::GetCapturedStderr();
    auto calls = sim::calls();
    ASSERT_EQ(calls.size(), 4u) << log;
    // The two closes may come in either order, so they are compared as a set. Leaving full screen
    // and then reloading must follow them, in that order.
    EXPECT_EQ(std::set<std::string>(calls.begin(), calls.begin() + 2),
              (std::set<std::string>{"close page-1", "close page-2"}));
    EXPECT_EQ(calls[2], "fullscreen-off shell");
    EXPECT_EQ(calls[3], "reload-interface shell");
    EXPECT_TRUE(sim::page_view(engine::PageId{3}).has_value());
    EXPECT_EQ(zavo::zen_active.load(), 0);
    EXPECT_EQ(log.rfind("[Zavo] Proces interfejsu zakończył działanie (", 0), 0u) << log;
  }
  sim::reset_pages();
}

TEST(Configuration, IsFixedAtBuildTime) {
  auto c = zavo::context_thread_body();
  EXPECT_EQ(c.product_name, "Zavo");
  EXPECT_EQ(c.identifier.size(), 15u);
  EXPECT_TRUE(c.dev_url.empty());
  EXPECT_EQ(c.csp, zavo::content_policy("/index.html"));
  EXPECT_EQ(c.updater["endpoints"], nlohmann::json::array());
  EXPECT_EQ(c.updater["pubkey"], "");
  // An assertion that ends the test, because the next lines index the first element.
  ASSERT_EQ(c.capabilities.size(), 1u);
  EXPECT_EQ(c.capabilities[0].windows, std::vector<std::string>{"shell"});
  // The whole list is compared, so granting the shell window one more permission fails here.
  EXPECT_EQ(c.capabilities[0].permissions, (std::vector<std::string>{"event:listen", "event:unlisten"}));
}

}  // namespace
