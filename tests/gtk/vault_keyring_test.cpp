// The vault's data protection on the real gtk layer, against a keyring
// started for the test (gnome-keyring on a session bus of its own, unlocked
// with a test password), and the display clipboard's change counter under
// X. Each "run of the program" is a child process of this test, so a key
// sealed by one process has to be opened by the next through the keyring.
//
// The consent prompt is driven here only where no password is needed: a
// cancel, a lost window, and wrong answers (whatever PAM asks, a made-up
// password must never confirm). The right password cannot be given by an
// unattended test; the command's handling of every answer is tested on the
// simulated engine.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "engine/clipboard.h"
#include "engine/gtk/clipboard_watch.h"
#include "engine/gtk/gtk_core.h"
#include "engine/vault.h"
#include "src/vault_key.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Prefix of the errors for a failed protection step. kNoKeyring starts with the same words, so a
// check against this prefix alone would also accept a missing keyring.
constexpr char kWindowsError[] = "Windows Hello lub ochrona konta Windows: ";
constexpr char kNoKeyring[] = "Windows Hello lub ochrona konta Windows: brak magazynu kluczy użytkownika";
constexpr char kNotConfirmed[] = "Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.";
// Has to be the same at every start of the keyring: the second start in a test unlocks the file
// that the first one created.
constexpr char kPassword[] = "zavo-test-password";

// Set at the top of main, before any test runs; run_key_work starts this same binary again through
// it.
std::string self_path;

bool starts_with(std::string const& s, std::string const& prefix) { return s.rfind(prefix, 0) == 0; }

// Polls every 20 ms and sleeps in between without running the main loop, so it suits only
// conditions that other processes bring about. The condition is tested before the clock, so it
// gets at least one try.
template <class F>
bool wait_until(F condition, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_usleep(20000);
  }
  return true;
}

// A private home and session bus; the bus activates nothing by itself.
class Session {
 public:
  // Builds the folders and the bus configuration, then starts the bus and reads its address. On a
  // failed start address_ stays empty, which is why the tests assert on address() before anything
  // else.
  Session() {
    char tmpl[] = "/tmp/zavo-keyring-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "services");
    // XDG_RUNTIME_DIR is expected to be accessible to its owner only.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    std::ofstream(root_ / "bus.conf") << "<busconfig><type>session</type><listen>unix:tmpdir=" << root_.string()
                                      << "</listen><auth>EXTERNAL</auth><servicedir>"
                                      << (root_ / "services").string()
                                      << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
                                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    std::string config = "--config-file=" + (root_ / "bus.conf").string();
    // --nofork keeps the daemon in the process whose pid is stored, so the destructor can signal
    // it. --print-address=1 writes the address to stdout, which is the pipe read below.
    char const* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &bus_pid_, nullptr, &out, nullptr, &error)) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    // Reads byte by byte and stops at the newline: the daemon keeps running, so waiting for the
    // end of the stream could block for good. The address line also shows that the bus is up.
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    address_ = line;
  }

  // The order matters: stop_keyring asks the bus whether the name is gone, so the bus must outlive
  // the keyring, and the folder holding both their files goes last.
  ~Session() {
    stop_keyring();
    // Zero means never started; kill with pid 0 would signal the test's own process group.
    if (bus_pid_ > 0) {
      kill(bus_pid_, SIGTERM);
      waitpid(bus_pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string const& address() const { return address_; }
  fs::path const& root() const { return root_; }

  // The environment for a child: the test's own, with the four variables that lead to the user's
  // real bus and folders replaced. The bus address is a parameter so that a test can point a child
  // at a bus without a keyring, or at none.
  std::vector<std::string> env(std::string const& bus_address) const {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      for (char const* drop : {"DBUS_SESSION_BUS_ADDRESS=", "HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR="})
        if (starts_with(v, drop)) v.clear();
      // A dropped variable was cleared above, so it is skipped here and cannot appear twice in the
      // list.
      if (!v.empty()) out.push_back(v);
    }
    out.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    out.push_back("HOME=" + root_.string());
    out.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    out.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    return out;
  }

  // Starts gnome-keyring's secret service, unlocking (or creating) the login
  // keyring with the test password, and waits until it owns its bus name.
  bool start_keyring() {
    auto envs = env(address_);
    // These pointers lead into the strings of envs, which must stay alive and unchanged until the
    // spawn has returned.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char const* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    int in = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), envp.data(),
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                                  &keyring_pid_, &in, nullptr, nullptr, &error)) {
      ADD_FAILURE() << "gnome-keyring-daemon: " << error->message;
      g_error_free(error);
      return false;
    }
    (void)!write(in, kPassword, strlen(kPassword));
    // The daemon takes the password from stdin up to its end, so the pipe has to be closed before
    // the wait below can succeed.
    close(in);
    return wait_until([&] { return secret_service_owned(); });
  }

  // Does nothing if no keyring is running, so the destructor may call it after a test has already
  // stopped one.
  void stop_keyring() {
    if (keyring_pid_ <= 0) return;
    kill(keyring_pid_, SIGTERM);
    waitpid(keyring_pid_, nullptr, 0);
    keyring_pid_ = 0;
    // Returns once the bus has released the name. Otherwise the wait in a following start_keyring
    // could be satisfied by the old daemon and return before the new one is ready.
    wait_until([&] { return !secret_service_owned(); });
  }

  // Opens a connection of its own for each question and asks the bus itself, so the secret service
  // is never called. An unreachable bus counts as not owned.
  bool secret_service_owned() const {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      g_error_free(error);
      return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    bool owned = false;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    } else {
      g_error_free(error);
    }
    g_object_unref(bus);
    return owned;
  }

 private:
  fs::path root_;
  std::string address_;
  GPid bus_pid_ = 0;
  GPid keyring_pid_ = 0;
};

// The child's outcome: value holds the wrapped key and the key when ok is set, error holds the
// text otherwise. A child that could not be started or understood also ends up as an error.
struct Answer {
  bool ok = false;
  json value;
  std::string error;
};

// One run of the program's key work in a process of its own.
Answer run_key_work(Session const& session, uint32_t profile, std::string const& wrapped,
                    std::string const& bus_address) {
  auto envs = session.env(bus_address);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string number = std::to_string(profile);
  // An empty wrapped text is still passed as an argument of its own, so the child sees argc 4 both
  // when it makes a key and when it opens one.
  char const* argv[] = {self_path.c_str(), "--key-work", number.c_str(), wrapped.c_str(), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  Answer a;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &status, &error)) {
    a.error = error->message;
    g_error_free(error);
    return a;
  }
  std::string text = out ? out : "";
  std::string diagnostics = err ? err : "";
  g_free(out);
  g_free(err);
  // Parsing without exceptions turns a crash or stray output on the child's stdout into an error
  // that carries both its streams, instead of ending the test run.
  auto parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    a.error = "no answer from the child: " + text + diagnostics;
    return a;
  }
  a.ok = parsed.value("ok", false);
  a.value = parsed.value("value", json());
  a.error = parsed.value("error", std::string());
  return a;
}

TEST(VaultKeyring, KeySealedInOneRunOpensInTheNext) {
  Session session;
  ASSERT_FALSE(session.address().empty());
  ASSERT_TRUE(session.start_keyring());

  // An empty wrapped text asks for a new key; the answer is the pair of wrapped text and key.
  auto made = run_key_work(session, 3, "", session.address());
  ASSERT_TRUE(made.ok) << made.error;
  std::string wrapped = made.value[0].get<std::string>();
  std::string key = made.value[1].get<std::string>();
  EXPECT_EQ(key.size(), 44u);

  auto opened = run_key_work(session, 3, wrapped, session.address());
  ASSERT_TRUE(opened.ok) << opened.error;
  // Opening hands back the wrapped text unchanged, so the stored copy stays valid.
  EXPECT_EQ(opened.value, json::array({wrapped, key}));

  // A second key for the same user comes from the same master key.
  auto other = run_key_work(session, 3, "", session.address());
  ASSERT_TRUE(other.ok) << other.error;
  // Each request without a wrapped text makes a fresh key. The check after it shows that a wrapped
  // key is bound to its number: sealed for 3, it is refused for 4 even with the same keyring.
  EXPECT_NE(other.value[1], key);
  EXPECT_EQ(run_key_work(session, 4, wrapped, session.address()).error, kNotConfirmed);

  // One flipped bit in the last byte, encoded again: the text is still proper base64, so the
  // failure has to come from opening the seal and not from decoding.
  auto sealed = *base::base64_decode(wrapped);
  sealed.back() ^= 0x80;
  auto damaged = run_key_work(session, 3, base::base64_encode(sealed.data(), sealed.size()), session.address());
  EXPECT_TRUE(starts_with(damaged.error, kWindowsError)) << damaged.error;

  // The master key lives in the keyring's own file, encrypted with the login
  // password: after a restart of the keyring the key still opens.
  session.stop_keyring();
  ASSERT_TRUE(session.start_keyring());
  auto again = run_key_work(session, 3, wrapped, session.address());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value, json::array({wrapped, key}));

  // Nothing but the keyring's own files was written under the user's data.
  for (auto const& entry : fs::directory_iterator(session.root() / "data"))
    EXPECT_EQ(entry.path().filename(), "keyrings") << entry.path();
}

TEST(VaultKeyring, WithoutSecretServiceTheCommandSaysSo) {
  Session session;
  ASSERT_FALSE(session.address().empty());
  // A bus with no secret service on it, and no bus at all.
  for (std::string address : {session.address(), "unix:path=" + (session.root() / "no-bus").string()}) {
    // Covers both paths, making a key and opening one; neither may get by without the keyring.
    for (std::string wrapped : {std::string(), std::string("AQIDBA==")}) {
      auto out = run_key_work(session, 1, wrapped, address);
      EXPECT_FALSE(out.ok);
      EXPECT_TRUE(starts_with(out.error, kNoKeyring)) << address << ": " << out.error;
    }
  }
  // The failed runs must not have created a keyring in the user's data folder either.
  EXPECT_FALSE(fs::exists(session.root() / "data" / "keyrings"));
}

// Runs the main loop until `condition` holds or time runs out.
template <class F>
bool pump_until(F condition, std::chrono::seconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    gtkx::watch_clipboard();
  }
};

TEST_F(Clipboard, EveryChangeRaisesTheNumberAndOnlyTheMeasuredContentIsCleared) {
  GdkDisplay* display = gdk_display_get_default();
  GdkClipboard* ours = gdk_display_get_clipboard(display);
  // Another program on the same display: a second connection of its own.
  GdkDisplay* elsewhere = gdk_display_open(gdk_display_get_name(display));
  ASSERT_TRUE(elsewhere);
  GdkClipboard* theirs = gdk_display_get_clipboard(elsewhere);

  // Only differences from this value count; the test does not rely on where the counter starts.
  uint32_t start = engine::clipboard_sequence();
  gdk_clipboard_set_text(ours, "hasło");
  ASSERT_TRUE(pump_until([&] { return engine::clipboard_sequence() != start; }));
  uint32_t copied = engine::clipboard_sequence();
  EXPECT_NE(copied, 0u);
  // Our own copy is one change, also once the display has answered.
  gdk_display_sync(display);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(engine::clipboard_sequence(), copied);

  gdk_clipboard_set_text(theirs, "inny tekst");
  ASSERT_TRUE(pump_until([&] { return engine::clipboard_sequence() != copied; }));
  // A stale number is not an error: the call succeeds and must leave the newer content alone.
  ASSERT_TRUE(zavo::clear_clip(copied).ok());
  // Both connections are brought up to date first, so a clear sent by mistake would have taken
  // effect before the check.
  gdk_display_sync(display);
  gdk_display_sync(elsewhere);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_NE(gdk_clipboard_get_content(theirs), nullptr) << "a stale number emptied what was copied since";

  // Measured after the other program's copy, so this number matches what is on the clipboard now.
  uint32_t current = engine::clipboard_sequence();
  ASSERT_TRUE(zavo::clear_clip(current).ok());
  // Emptied for every program: the other connection lost its content.
  EXPECT_TRUE(pump_until([&] { return gdk_clipboard_get_content(theirs) == nullptr; }));
  // Emptying the clipboard is itself a change and raises the number.
  EXPECT_NE(engine::clipboard_sequence(), current);
  gdk_display_close(elsewhere);
}

// Serves as the request's message and as the title by which find_prompt recognises the window.
constexpr char kMessage[] = "Zavo — odblokuj lokalny menedżer haseł";

// Finds the visible prompt by its title, or returns null. The reference from the list is dropped
// at once, since GTK holds its own on an open toplevel; the result is therefore borrowed, and the
// tests look it up again after running the loop.
GtkWindow* find_prompt() {
  GListModel* all = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(all); ++i) {
    auto* w = GTK_WINDOW(g_list_model_get_item(all, i));
    g_object_unref(w);
    char const* title = gtk_window_get_title(w);
    if (title && std::string(title) == kMessage && gtk_widget_get_visible(GTK_WIDGET(w))) return w;
  }
  return nullptr;
}

// Depth first, testing the root before its children, so the outermost match in a branch wins. Null
// if nothing matches.
GtkWidget* find_widget(GtkWidget* root, std::function<bool(GtkWidget*)> const& match) {
  if (match(root)) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = find_widget(c, match)) return found;
  return nullptr;
}

GtkWidget* button_labelled(GtkWindow* w, std::string const& label) {
  return find_widget(GTK_WIDGET(w), [&](GtkWidget* x) {
    // The label is null for a button without a text label, so it is tested before the comparison.
    return GTK_IS_BUTTON(x) && gtk_button_get_label(GTK_BUTTON(x)) && label == gtk_button_get_label(GTK_BUTTON(x));
  });
}

// The result starts as Verified, so a check for Canceled can pass only if the callback has really
// written its answer.
struct ConsentAnswer {
  bool done = false;
  base::Result<engine::Consent> result = engine::Consent::Verified;
};

// Registers a real window under the label "shell", the one request uses by default, so that the
// prompt has a parent to attach to.
class ConsentPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    parent_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(parent_, "Zavo");
    gtkx::register_window("shell", parent_);
    gtk_window_present(parent_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when no window was made.
    if (!parent_) return;
    gtkx::unregister_window("shell");
    // A test that destroyed the window itself clears alive_, so it is not destroyed a second time.
    if (alive_) gtk_window_destroy(parent_);
    // Lets a closing prompt disappear, so that the next test cannot find it in place of its own.
    pump_until([] { return find_prompt() == nullptr; });
  }

  // The callback shares ownership of the answer, so it may still arrive after the test has
  // returned. It also fails the test if the request is answered twice.
  std::shared_ptr<ConsentAnswer> request(std::string const& label = "shell") {
    auto answer = std::make_shared<ConsentAnswer>();
    engine::request_consent(label, kMessage, [answer](base::Result<engine::Consent> r) {
      EXPECT_FALSE(answer->done) << "answered twice";
      answer->done = true;
      answer->result = std::move(r);
    });
    return answer;
  }

  GtkWindow* parent_ = nullptr;
  bool alive_ = true;
};

TEST_F(ConsentPrompt, CancelAndLosingTheWindowAreNotConsent) {
  auto canceled = request();
  ASSERT_TRUE(pump_until([] { return find_prompt() != nullptr; }));
  EXPECT_EQ(gtk_window_get_transient_for(find_prompt()), parent_);
  EXPECT_TRUE(gtk_window_get_modal(find_prompt()));
  g_signal_emit_by_name(button_labelled(find_prompt(), "Anuluj"), "clicked");
  ASSERT_TRUE(pump_until([&] { return canceled->done; }));
  ASSERT_TRUE(canceled->result.ok());
  EXPECT_EQ(*canceled->result, engine::Consent::Canceled);
  EXPECT_TRUE(pump_until([] { return find_prompt() == nullptr; }));

  auto lost = request();
  ASSERT_TRUE(pump_until([] { return find_prompt() != nullptr; }));
  // The prompt is still open when its parent goes; the request must nevertheless be answered, and
  // as a cancel rather than an error.
  gtk_window_destroy(parent_);
  alive_ = false;
  ASSERT_TRUE(pump_until([&] { return lost->done; }));
  ASSERT_TRUE(lost->result.ok());
  EXPECT_EQ(*lost->result, engine::Consent::Canceled);
}

TEST_F(ConsentPrompt, NoWindowNoPrompt) {
  // No window is registered under this label, so the answer is an error and not a cancel, and no
  // prompt may appear.
  auto answer = request("nowhere");
  ASSERT_TRUE(pump_until([&] { return answer->done; }));
  EXPECT_FALSE(answer->result.ok());
  EXPECT_EQ(find_prompt(), nullptr);
}

TEST_F(ConsentPrompt, WrongPasswordsNeverConfirm) {
  auto answer = request();
  ASSERT_TRUE(pump_until([] { return find_prompt() != nullptr; }));
  int answers = 0;
  // PAM waits after each wrong password; the loop keeps the ui running.
  bool finished = pump_until([&] {
    if (answer->done) return true;
    GtkWindow* prompt = find_prompt();
    GtkWidget* entry = prompt ? find_widget(GTK_WIDGET(prompt), [](GtkWidget* x) { return GTK_IS_PASSWORD_ENTRY(x); })
                              : nullptr;
    if (entry && gtk_widget_get_sensitive(entry)) {
      ++answers;
      gtk_editable_set_text(GTK_EDITABLE(entry), "not the password of anyone");
      g_signal_emit_by_name(entry, "activate");
      EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "") << "the typed answer stays in the entry";
    }
    return false;
  }, std::chrono::seconds(60));
  ASSERT_TRUE(finished);
  ASSERT_TRUE(answer->result.ok()) << answer->result.error();
  EXPECT_LE(answers, 3);
  // Zero answers means that the prompt ended without ever offering a usable password entry; then
  // no wrong password was given and the outcome is left open.
  if (answers > 0) {
    EXPECT_NE(*answer->result, engine::Consent::Verified);
  }
  EXPECT_TRUE(pump_until([] { return find_prompt() == nullptr; }));
}

}  // namespace

int main(int argc, char** argv) {
  // Resolved to an absolute path, since the children are spawned without a search of PATH.
  self_path = fs::canonical("/proc/self/exe").string();
  // The child's side of run_key_work. It branches off before GoogleTest starts, so that stdout
  // carries nothing but the JSON line the parent parses.
  if (argc == 4 && std::string(argv[1]) == "--key-work") {
    auto r = zavo::vault_key_after_consent(static_cast<uint32_t>(std::stoul(argv[2])), argv[3]);
    // Success and failure both exit with 0; the parent tells them apart by the ok field alone.
    json out = r ? json{{"ok", true}, {"value", *r}} : json{{"ok", false}, {"error", r.error()}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  // The tests call the gtk layer from this thread, so it is adopted before the first of them runs.
  gtkx::adopt_ui_thread();
  return RUN_ALL_TESTS();
}
