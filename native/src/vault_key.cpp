#include "src/vault_key.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/base64.h"
#include "base/error_texts.h"
#include "base/own.h"
#include "base/random.h"
#include "engine/clipboard.h"
#include "engine/engine.h"
#include "engine/vault.h"
#include "shell/events.h"
#include "shell/tasks.h"

namespace zavo {

using json = nlohmann::json;
using base::err;
using base::Result;

namespace {

// These characters are sealed into every vault key; a build that changed
// them could no longer open the vaults that earlier builds sealed.
constexpr char kLabelHead[] = "zavo-vaultkey";  // 13 bytes
constexpr char kLabelEnd = '#';
static_assert(sizeof(kLabelHead) - 1 == 13);

constexpr char kConsentMessage[] = "Zavo — odblokuj lokalny menedżer haseł";
constexpr char kNotConfirmedText[] = "Nie potwierdzono tożsamości. Sprawdź ustawienia logowania Windows Hello.";
constexpr char kWindowsErrorText[] = "Windows Hello lub ochrona konta Windows: ";
constexpr char kThreadFailedText[] = "Błąd wątku Windows Hello";
constexpr char kTaskFailedText[] = "Zadanie w tle nie powiodło się";

// What the command hands down to hello_thread, which owns it until it ends.
struct HelloRequest {
  std::string window;  // label of the window the prompt is shown over
  uint32_t profile = 0;
  std::string wrapped;
};

struct Keys {
  std::string wrapped;
  std::string key;
};
struct NotConfirmed {};
struct WindowsError {
  std::string description;
};
struct ThreadFailed {};
using HelloOutcome = std::variant<Keys, NotConfirmed, WindowsError, ThreadFailed>;

using Wiped = base::Wiped<std::vector<uint8_t>>;

// Shows the prompt on the ui thread and waits here, without a time limit,
// for the user's answer; nothing when the prompt was dropped unanswered.
using ConsentAnswer = std::optional<Result<engine::Consent>>;
ConsentAnswer ask_consent(std::string const& window) {
  // Only the prompt holds the answer: a prompt dropped unanswered ends the
  // wait (as a failure of the thread) instead of letting it last for ever.
  return shell::wait_on_ui<ConsentAnswer>(
      [window](base::Once<ConsentAnswer> done) {
        auto answer = std::make_shared<base::Once<ConsentAnswer>>(std::move(done));
        engine::request_consent(window, kConsentMessage,
                                [answer](Result<engine::Consent> r) { answer->answer(std::move(r)); });
      },
      std::nullopt);
}

// Makes or opens the key; only ever called once the user has confirmed.
HelloOutcome key_work(HelloRequest const& request) {
  std::string label = vault_key_label(request.profile);
  Wiped plaintext;
  std::string wrapped;
  if (!request.wrapped.empty()) {
    auto sealed = base::base64_decode(request.wrapped);
    if (!sealed) return WindowsError{"zapieczętowany klucz nie jest poprawnym tekstem Base64"};
    auto opened = engine::unprotect_for_user(*sealed);
    if (!opened) return WindowsError{opened.error()};
    plaintext.bytes = std::move(*opened);
    wrapped = request.wrapped;
  } else {
    plaintext.bytes.assign(label.begin(), label.end());
    plaintext.bytes.resize(label.size() + kVaultKeyBytes);
    if (auto r = base::random_bytes(std::span(plaintext.bytes).subspan(label.size())); !r)
      return WindowsError{r.error()};
    auto sealed = engine::protect_for_user(plaintext.bytes);
    if (!sealed) return WindowsError{sealed.error()};
    wrapped = base::base64_encode(sealed->data(), sealed->size());
  }

  auto key = take_vault_key(plaintext.bytes, label);
  if (!key) return NotConfirmed{};
  Wiped key_bytes{std::move(*key)};
  return Keys{std::move(wrapped), base::base64_encode(key_bytes.bytes.data(), key_bytes.bytes.size())};
}

HelloOutcome hello_vault_key(HelloRequest request) {
  auto asked = ask_consent(request.window);
  if (!asked) return ThreadFailed{};
  auto& consent = *asked;
  if (!consent) return WindowsError{consent.error()};
  switch (*consent) {
    case engine::Consent::Verified:
      return key_work(request);
    case engine::Consent::Canceled:
    case engine::Consent::RetriesExhausted:
    case engine::Consent::Unavailable:
      return NotConfirmed{};
  }
  return NotConfirmed{};
}

Result<json> outcome_result(HelloOutcome outcome) {
  struct Map {
    Result<json> operator()(Keys& k) { return json::array({std::move(k.wrapped), std::move(k.key)}); }
    Result<json> operator()(NotConfirmed&) { return err(kNotConfirmedText); }
    Result<json> operator()(WindowsError& e) { return err(kWindowsErrorText + e.description); }
    Result<json> operator()(ThreadFailed&) { return err(kThreadFailedText); }
  };
  return std::visit(Map{}, outcome);
}

// On the blocking pool: one fresh thread per call, joined before answering.
// Throws std::system_error when the thread cannot be started.
Result<json> hello_blocking_step(HelloRequest request) {
  std::optional<HelloOutcome> outcome;
  std::thread hello_thread([&outcome, request = std::move(request)]() mutable {
    try {
      outcome = hello_vault_key(std::move(request));
    } catch (...) {
      // Leaves no outcome: reported as a failure of the thread.
    }
  });
  hello_thread.join();
  return outcome_result(outcome ? std::move(*outcome) : HelloOutcome{ThreadFailed{}});
}

}  // namespace

Result<json> vault_key_after_consent(uint32_t profile, std::string const& wrapped) {
  return outcome_result(key_work(HelloRequest{"", profile, wrapped}));
}

std::string vault_key_label(uint32_t profile) {
  return std::string(kLabelHead) + std::to_string(profile) + kLabelEnd;
}

std::optional<std::vector<uint8_t>> take_vault_key(std::vector<uint8_t>& plaintext, std::string const& label) {
  std::optional<std::vector<uint8_t>> key;
  if (plaintext.size() == label.size() + kVaultKeyBytes &&
      std::equal(label.begin(), label.end(), plaintext.begin(),
                 [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
    key.emplace(plaintext.begin() + label.size(), plaintext.end());
  OPENSSL_cleanse(plaintext.data(), plaintext.size());
  return key;
}

// The command, on the blocking pool: the caller test and the size limit are
// made by the dispatcher; here the window is checked, then this thread stays
// with the prompt until it ends.
Result<json> hello_key(uint32_t profile, std::string const& wrapped) {
  if (!engine::has_window(shell::kShellLabel))
    return err(base::no_window_text(shell::kShellLabel));
  try {
    return hello_blocking_step(HelloRequest{shell::kShellLabel, profile, wrapped});
  } catch (std::exception const& e) {
    return err(std::string(kTaskFailedText) + ": " + e.what());
  }
}

namespace {
std::mutex g_pending_mutex;
uint32_t g_pending_clear = 0;  // 0: none
}  // namespace

void remember_clipboard_clear(uint32_t sequence) {
  std::lock_guard lock(g_pending_mutex);
  g_pending_clear = sequence;
}

void clear_pending_clipboard() {
  uint32_t sequence;
  {
    std::lock_guard lock(g_pending_mutex);
    sequence = std::exchange(g_pending_clear, 0u);
  }
  if (sequence != 0 && engine::reach_clipboard() && sequence == engine::clipboard_sequence())
    (void)engine::clear_clipboard();
}

Result<json> clear_clip(uint32_t sequence) {
  auto reach = engine::reach_clipboard();
  if (!reach) return std::move(reach).take_error();
  // Only what is still the content that was measured is emptied: anything
  // copied since then raised the number and stays.
  if (sequence != 0 && sequence == engine::clipboard_sequence()) (void)engine::clear_clipboard();
  {
    std::lock_guard lock(g_pending_mutex);
    if (g_pending_clear == sequence) g_pending_clear = 0;
  }
  return json(nullptr);
}

}  // namespace zavo
