/*
 * Drives the shell commands hello_key, clear_clip and device_action from end to end against a
 * simulated consent prompt, key protection and clipboard, and checks the key label, the key
 * extraction and the base64 helpers directly. A command test starts its command through the
 * bridge, waits on the returned future, and then compares the outcome with the simulator's
 * counters and logs. Simulator state is shared by the whole process, so the fixture resets it
 * before each test that uses it. Consent has to be scripted before a blocking call, or answered by
 * hand between starting the command and reading its future.
 */
#include <gtest/gtest.h>

#include <future>

#include "base/base64.h"
#include "bridge_call.h"
#include "engine/sim/sim.h"
#include "engine/sim/vault_sim.h"
#include "shell/commands.h"
#include "src/main.h"
#include "src/vault_key.h"

namespace {

using json = nlohmann::json;
using engine::Consent;

// Compared as a whole, while kWindowsError is only the front part of an error and is followed by a
// description that varies.
constexpr char kNotConfirmed[] = "Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.";
constexpr char kWindowsError[] = "Windows Hello lub ochrona konta Windows: ";
constexpr char kMessage[] = "Zavo — odblokuj lokalny menedżer haseł";

using bridge_test::Outcome;
// Returns the future without waiting on it, so a test can inspect, answer or drop the prompt while
// the command is still in flight.
constexpr auto start = [](std::string caller, std::string name, json const& args) {
  return bridge_test::start_call(std::move(caller), std::move(name), args);
};

// Blocks until the command has answered. A command that prompts needs sim::auto_consent set
// beforehand, since nobody can answer by hand while this waits.
Outcome call(std::string caller, std::string name, json args) { return start(caller, name, args).get(); }

// An empty `wrapped` asks for a new key and a non-empty one is opened. On success the value is a
// two-element array: the wrapped form first, then the key, both as base64 text.
Outcome hello(uint32_t profile, std::string wrapped) {
  return call("shell", "hello_key", {{"profile", profile}, {"wrapped", wrapped}});
}

class Hello : public ::testing::Test {
 protected:
  // The resets come first because sim::reset also drops windows. The "shell" window must then
  // exist, as hello_key fails without prompting when it is missing.
  void SetUp() override {
    sim::reset();
    sim::reset_vault();
    shell::set_command_handler(zavo::command_dispatcher);
    sim::add_window("shell");
    sim::add_view("shell", "shell");
  }
  void TearDown() override { sim::reset_vault(); }

  // A fresh key of `profile`, made with consent given.
  std::pair<std::string, std::string> create(uint32_t profile) {
    // Scripted only for this one call and withdrawn below, so that a test can afterwards answer
    // prompts by hand or script another answer.
    sim::auto_consent(Consent::Verified);
    auto out = hello(profile, "");
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
    // failure the empty pair is returned instead of indexing into a value that is not there.
    EXPECT_TRUE(out.ok) << out.error;
    sim::auto_consent(std::nullopt);
    if (!out.ok) return {};
    return {out.value[0].get<std::string>(), out.value[1].get<std::string>()};
  }
};

TEST_F(Hello, WrappedOverTheLimitIsRefusedBeforeAnyPrompt) {
  sim::auto_consent(Consent::Verified);
  // One byte over the limit. Consent would have been granted, so the empty prompt list shows that
  // the length is tested first.
  auto refused = hello(1, std::string(zavo::kMaxWrappedBytes + 1, 'A'));
  EXPECT_EQ(refused.error, "Brak dostępu");
  EXPECT_TRUE(sim::consent_prompts().empty());

  // Exactly at the limit the call goes on to the prompt and the key work;
  // the bytes are no sealed key, so the opening step reports it.
  auto accepted = hello(1, std::string(zavo::kMaxWrappedBytes, 'A'));
  // One prompt in total, which belongs to the second call.
  EXPECT_EQ(sim::consent_prompts().size(), 1u);
  EXPECT_EQ(sim::unprotect_calls(), 1);
  // rfind with position 0 can match only at the very start, so 0 means "begins with the prefix"
  // and a missing prefix gives npos.
  EXPECT_EQ(accepted.error.rfind(kWindowsError, 0), 0u) << accepted.error;
}

TEST_F(Hello, CreatesFreshKeysAndReopensThem) {
  auto [wrapped1, key1] = create(7);
  auto [wrapped2, key2] = create(7);
  EXPECT_NE(wrapped1, wrapped2);
  EXPECT_NE(key1, key2);
  for (auto const& key : {key1, key2}) {
    // 32 bytes make 10 full groups of three and a rest of two, so 11 groups of four characters:
    // 44, the last one being '='.
    EXPECT_EQ(key.size(), 44u);
    auto bytes = base::base64_decode(key);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 32u);
  }

  sim::auto_consent(Consent::Verified);
  for (auto const& [wrapped, key] : {std::pair{wrapped1, key1}, std::pair{wrapped2, key2}}) {
    // Both keys must open, so making the second for the same profile does not displace the first.
    // The wrapped text is handed back unchanged beside its key.
    auto out = hello(7, wrapped);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, json::array({wrapped, key}));
  }
  // Every call asked anew: nothing is remembered between calls.
  EXPECT_EQ(sim::consent_prompts().size(), 4u);
}

TEST_F(Hello, PromptShowsTheMessageOverTheInterfaceAndWaitsForTheUser) {
  auto pending = start("shell", "hello_key", {{"profile", 3}, {"wrapped", ""}});
  auto prompt = sim::wait_consent_prompt();
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->window_label, "shell");
  EXPECT_EQ(prompt->message, kMessage);
  // The ui thread stays free while the user has not answered.
  sim::drain_ui();
  // A zero wait only polls: timeout means that the command has not answered yet, as it must not
  // before the user does.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  sim::answer_consent(Consent::Verified);
  auto out = pending.get();
  EXPECT_TRUE(out.ok) << out.error;
}

TEST_F(Hello, TwoCallsInFlightEachHaveTheirOwnPrompt) {
  auto [wrapped, key] = create(1);
  auto first = start("shell", "hello_key", {{"profile", 1}, {"wrapped", wrapped}});
  ASSERT_TRUE(sim::wait_consent_prompt());
  sim::answer_consent(Consent::Canceled);
  auto second = start("shell", "hello_key", {{"profile", 1}, {"wrapped", wrapped}});
  ASSERT_TRUE(sim::wait_consent_prompt());
  sim::answer_consent(Consent::Verified);
  // Both futures are read only after both answers were given, so each outcome has to come from its
  // own prompt and not from the latest answer.
  EXPECT_EQ(first.get().error, kNotConfirmed);
  EXPECT_EQ(second.get().value, json::array({wrapped, key}));
}

TEST_F(Hello, PromptLostWithoutAnswerIsAThreadFailure) {
  auto pending = start("shell", "hello_key", {{"profile", 3}, {"wrapped", ""}});
  ASSERT_TRUE(sim::wait_consent_prompt());
  // The prompt goes away without any answer. That is reported with its own text, not as a refusal,
  // and no key is sealed.
  sim::drop_consent();
  EXPECT_EQ(pending.get().error, "Błąd wątku Windows Hello");
  EXPECT_EQ(sim::protect_calls(), 0);
}

TEST_F(Hello, RefusedConsentDoesNoKeyWork) {
  auto [wrapped, key] = create(2);
  // create has already sealed a key, so the count is compared with this value and not with 0.
  // Nothing has been opened yet, which is why the unprotect count below stays at 0.
  int protects = sim::protect_calls();
  for (Consent answer : {Consent::Canceled, Consent::RetriesExhausted, Consent::Unavailable}) {
    sim::auto_consent(answer);
    EXPECT_EQ(hello(2, "").error, kNotConfirmed);
    EXPECT_EQ(hello(2, wrapped).error, kNotConfirmed);
  }
  // Here asking for consent fails, instead of giving an answer, so the error's own text follows
  // the Windows prefix.
  sim::auto_consent(base::err("okno zamknięte"));
  EXPECT_EQ(hello(2, wrapped).error, std::string(kWindowsError) + "okno zamknięte");
  EXPECT_EQ(sim::protect_calls(), protects);
  EXPECT_EQ(sim::unprotect_calls(), 0);
}

TEST_F(Hello, KeyOfAnotherProfileIsNotConfirmedAfterConsent) {
  auto [wrapped, key] = create(1);
  sim::auto_consent(Consent::Verified);
  // The sealed data itself opens, as the two unprotect calls below show. The mismatch is found
  // afterwards, and is answered like a refused consent rather than as a protection error.
  EXPECT_EQ(hello(2, wrapped).error, kNotConfirmed);
  EXPECT_EQ(hello(11, wrapped).error, kNotConfirmed);  // "1" is a prefix of "11"
  EXPECT_EQ(sim::unprotect_calls(), 2);
  EXPECT_TRUE(hello(1, wrapped).ok);
}

TEST_F(Hello, UnopenableWrappedGivesTheProtectionText) {
  auto [wrapped, key] = create(5);
  auto sealed = *base::base64_decode(wrapped);
  auto damaged = sealed;
  // Flipping one bit keeps the length the same, so only a check of the content can notice it.
  damaged[damaged.size() / 2] ^= 0x01;
  auto new_version = sealed;
  // Only the first byte is replaced; the rest stays as it was sealed.
  new_version[0] = 2;
  std::string not_sealed = base::base64_encode(reinterpret_cast<uint8_t const*>("hello"), 5);

  sim::auto_consent(Consent::Verified);
  // The first five break base64 itself, by length, padding, whitespace or alphabet. The last three
  // decode properly and fail only when opened.
  for (std::string bad : {std::string("abc"), std::string("ab=c"), std::string("YWJj\n"), std::string("YW Jj"),
                          std::string("@@@@"), base::base64_encode(damaged.data(), damaged.size()),
                          base::base64_encode(new_version.data(), new_version.size()), not_sealed}) {
    auto out = hello(5, bad);
    EXPECT_FALSE(out.ok) << bad;
    EXPECT_EQ(out.error.rfind(kWindowsError, 0), 0u) << bad << ": " << out.error;
    // Strictly longer than the prefix, so some description must follow it.
    EXPECT_GT(out.error.size(), std::string(kWindowsError).size()) << "no description for " << bad;
  }

  // Another user's master key opens nothing.
  sim::set_master_key({1, 2, 3});
  auto other = hello(5, wrapped);
  EXPECT_EQ(other.error.rfind(kWindowsError, 0), 0u) << other.error;
}

TEST_F(Hello, NoKeyringFailsWithoutFallingBack) {
  auto [wrapped, key] = create(4);
  sim::set_keyring_available(false);
  sim::auto_consent(Consent::Verified);
  std::string expected = std::string(kWindowsError) + sim::kNoKeyringDescription;
  // Making a key and opening one both fail with the same text, so neither path hands out a key
  // without a keyring.
  EXPECT_EQ(hello(4, "").error, expected);
  EXPECT_EQ(hello(4, wrapped).error, expected);
}

TEST_F(Hello, NoInterfaceWindowShowsNoPrompt) {
  // Removes the window that SetUp added. The error has to name the missing label.
  sim::reset();
  sim::auto_consent(Consent::Verified);
  auto out = hello(1, "");
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("shell"), std::string::npos) << out.error;
  EXPECT_TRUE(sim::consent_prompts().empty());
}

TEST(HelloKey, LabelIsFixedTextNumberAndEnd) {
  // 13 characters of fixed text, the decimal digits and a closing '#': 13 + 1 + 1 = 15 for profile
  // 0, and 13 + 10 + 1 = 24 for the largest uint32_t. The '#' keeps the label of 1 from being a
  // prefix of that of 11.
  EXPECT_EQ(zavo::vault_key_label(0).size(), 15u);
  EXPECT_EQ(zavo::vault_key_label(4294967295u).size(), 24u);
  EXPECT_EQ(zavo::vault_key_label(42).substr(13), "42#");
}

TEST(HelloKey, PlaintextIsWipedWhetherOrNotItMatches) {
  std::string label = zavo::vault_key_label(9);
  std::vector<uint8_t> key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
  // Builds a label followed by `key_len` bytes. Up to 32 they come from `key`, and beyond that
  // they are 0x55, so 33 gives the whole key plus one extra byte.
  auto with = [&](std::string const& head, size_t key_len) {
    std::vector<uint8_t> p(head.begin(), head.end());
    p.insert(p.end(), key.begin(), key.begin() + std::min(key_len, key.size()));
    if (key_len > key.size()) p.resize(head.size() + key_len, 0x55);
    return p;
  };
  // The label of 19 with 31 bytes is as long as the label of 9 with 32 (16 + 31 = 15 + 32 = 47),
  // so comparing total lengths is not enough. The label of 8 differs from the expected one in a
  // single digit.
  struct Case {
    std::vector<uint8_t> plaintext;
    bool matches;
  } cases[] = {
      {with(label, 32), true},
      {with(label, 31), false},
      {with(label, 33), false},
      {with(zavo::vault_key_label(19), 31), false},
      {with(zavo::vault_key_label(8), 32), false},
      {{}, false},
  };
  for (auto& c : cases) {
    size_t size = c.plaintext.size();
    // Taken before the call: if the buffer were moved out or reallocated, zeros in the new storage
    // would say nothing about the old one.
    uint8_t const* data = c.plaintext.data();
    auto taken = zavo::take_vault_key(c.plaintext, label);
    EXPECT_EQ(taken.has_value(), c.matches);
    if (taken) {
      EXPECT_EQ(*taken, key);
    }
    // The very buffer the caller owns: same storage, same length, all zeros.
    EXPECT_EQ(c.plaintext.size(), size);
    EXPECT_EQ(c.plaintext.data(), data);
    EXPECT_EQ(std::count(c.plaintext.begin(), c.plaintext.end(), 0), ptrdiff_t(size));
  }
}

TEST(HelloKey, Base64IsStandardPaddedAndStrict) {
  std::string text = "Zavo!?";
  // Lengths 0 to 6 cover each remainder modulo 3, hence no, one and two padding characters.
  for (size_t n = 0; n <= text.size(); ++n) {
    auto encoded = base::base64_encode(reinterpret_cast<uint8_t const*>(text.data()), n);
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto decoded = base::base64_decode(encoded);
    // Holds for the empty text too: it decodes to an empty result, not to a failure.
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text.substr(0, n));
  }
  uint8_t high[] = {0xfb, 0xff, 0xbf};
  // The bits split into 62, 63, 62, 63, the two values where the standard alphabet has '+' and '/'
  // and the URL-safe one has '-' and '_'.
  EXPECT_EQ(base::base64_encode(high, 3), "+/+/");
  for (std::string bad : {"YQ", "YQ=", "Y===", "=YQ=", "YQ==YQ==", "YQ-_", " YQ==", "YQ==\n"})
    EXPECT_FALSE(base::base64_decode(bad)) << bad;
}

// Needs Hello's shell window and command handler, but no consent.
class ClearClip : public Hello {};

TEST_F(ClearClip, EmptiesOnlyWhenNothingWasCopiedSince) {
  auto clear = [](uint32_t sequence) { return call("shell", "clear_clip", {{"sequence", sequence}}); };

  sim::copy_to_clipboard("hasło");
  uint32_t seq = engine::clipboard_sequence();
  // 0 stands for an unknown number, so the cases below mean something only with a real one.
  ASSERT_NE(seq, 0u);

  // 0 means the number was unknown: nothing is emptied.
  auto zero = clear(0);
  EXPECT_TRUE(zero.ok);
  EXPECT_EQ(zero.value, nullptr);
  EXPECT_EQ(sim::clipboard_text(), "hasło");

  // Something else was copied since: it stays.
  sim::copy_to_clipboard("inny tekst");
  // Leaving the clipboard alone is also a success, so the caller cannot tell from `ok` whether it
  // was emptied.
  EXPECT_TRUE(clear(seq).ok);
  EXPECT_EQ(sim::clipboard_text(), "inny tekst");
  EXPECT_EQ(sim::clipboard_clears(), 0);

  // Still the measured content: emptied, and emptying counts as a change.
  uint32_t current = engine::clipboard_sequence();
  EXPECT_TRUE(clear(current).ok);
  EXPECT_EQ(sim::clipboard_text(), "");
  EXPECT_EQ(sim::clipboard_clears(), 1);
  EXPECT_NE(engine::clipboard_sequence(), current);
  // Emptying moved the sequence on, so the same number is now out of date and a repeated call does
  // nothing.
  EXPECT_TRUE(clear(current).ok);
  EXPECT_EQ(sim::clipboard_clears(), 1);
}

// The number the vault asked for right after copying stays pending natively
// until clear_clip settles it; the page's unload and the program's exit
// empty the clipboard with it.
TEST_F(ClearClip, PendingClearOutlivesThePageTimer) {
  // Returns the clipboard's sequence number as text and also leaves it pending for
  // clear_pending_clipboard.
  auto asked = [] { return call("shell", "device_action", {{"action", "clipboard"}}); };
  // Runs `fn` on the ui thread and waits for it to finish. The wait also keeps the captured
  // references valid, since `fn` and `done` live in this frame.
  auto on_ui = [](auto fn) {
    std::promise<void> done;
    engine::post_to_ui([&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  };

  sim::copy_to_clipboard("hasło");
  ASSERT_TRUE(asked().ok);
  on_ui(zavo::clear_pending_clipboard);
  EXPECT_EQ(sim::clipboard_text(), "");
  int clears = sim::clipboard_clears();
  on_ui(zavo::clear_pending_clipboard);
  EXPECT_EQ(sim::clipboard_clears(), clears) << "forgotten once used";

  // Copied over since: the other text stays.
  sim::copy_to_clipboard("hasło");
  ASSERT_TRUE(asked().ok);
  sim::copy_to_clipboard("inny tekst");
  on_ui(zavo::clear_pending_clipboard);
  EXPECT_EQ(sim::clipboard_text(), "inny tekst");

  // The page's own clear settles the pending one.
  sim::copy_to_clipboard("hasło");
  auto seq = asked();
  ASSERT_TRUE(seq.ok);
  // The number arrives as a string, while clear_clip is given an integer, hence the conversion.
  EXPECT_TRUE(call("shell", "clear_clip", {{"sequence", std::stoul(seq.value.get<std::string>())}}).ok);
  clears = sim::clipboard_clears();
  // A fresh copy that nobody asked to have cleared. It must survive, since clear_clip left nothing
  // pending.
  sim::copy_to_clipboard("hasło");
  on_ui(zavo::clear_pending_clipboard);
  EXPECT_EQ(sim::clipboard_text(), "hasło");
  EXPECT_EQ(sim::clipboard_clears(), clears);
}

TEST_F(ClearClip, UnreachableClipboardFailsWithItsText) {
  sim::copy_to_clipboard("hasło");
  sim::set_clipboard_unreachable("Cannot open display");
  // Even with 0, which would empty nothing, the command reports that the clipboard cannot be
  // reached.
  auto out = call("shell", "clear_clip", {{"sequence", 0}});
  EXPECT_EQ(out.error, "Cannot open display");
  EXPECT_EQ(engine::clipboard_sequence(), 0u);
}

}  // namespace
