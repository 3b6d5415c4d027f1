/*
 * Simulates the consent prompt and the per-user data protection so that a test decides how each
 * ends. request_consent either posts the automatic answer or queues its callback, and a test
 * thread waits for that prompt, then answers or drops the oldest one. Sealing is the real
 * vault_seal code; only the master key and the keyring's presence are simulated. One mutex guards
 * the shared state, and callbacks run later on the ui thread, outside that lock.
 */
#include <condition_variable>
#include <deque>
#include <mutex>

#include "engine/sim/sim.h"
#include "engine/sim/vault_sim.h"
#include "engine/ui_thread.h"
#include "engine/vault_seal.h"

namespace sim {

char const kNoKeyringDescription[] = "brak magazynu kluczy (symulowany)";

namespace {

constexpr std::array<uint8_t, 32> kDefaultMasterKey = {
    0x5a, 0x61, 0x76, 0x6f, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x6d, 0x61, 0x73, 0x74, 0x65, 0x72,
    0x20, 0x6b, 0x65, 0x79, 0x20, 0x66, 0x6f, 0x72, 0x20, 0x73, 0x69, 0x6d, 0x20, 0x6f, 0x6e, 0x6c};

using Done = std::function<void(base::Result<engine::Consent>)>;

struct Vault {
  std::mutex mutex;
  std::condition_variable cv;
  // Empty means prompts are held; an error stored inside is still an answer and reaches the
  // callback as one.
  std::optional<base::Result<engine::Consent>> auto_answer;
  std::deque<std::pair<ConsentPrompt, Done>> pending;
  std::vector<ConsentPrompt> shown;
  std::array<uint8_t, 32> master = kDefaultMasterKey;
  bool keyring = true;
  int protects = 0;
  int unprotects = 0;
};

Vault& vault() {
  // Never deleted, so a thread still running at exit can't touch a destroyed mutex.
  static Vault* v = new Vault();
  return *v;
}

}  // namespace

void reset_vault() {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  v.auto_answer.reset();
  // A prompt left open by an earlier test is cancelled, so no thread waits for ever.
  for (auto& [prompt, done] : v.pending)
    engine::post_to_ui([done = std::move(done)] { done(engine::Consent::Canceled); });
  v.pending.clear();
  v.shown.clear();
  v.master = kDefaultMasterKey;
  v.keyring = true;
  v.protects = v.unprotects = 0;
  // Runs with the vault mutex held, which is not recursive, so it must not call back into a
  // function that locks the vault.
  reset_clipboard();
}

void auto_consent(std::optional<base::Result<engine::Consent>> answer) {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  // Affects later prompts only; those already pending keep waiting for answer_consent.
  v.auto_answer = std::move(answer);
}

std::optional<ConsentPrompt> wait_consent_prompt(std::chrono::milliseconds timeout) {
  auto& v = vault();
  std::unique_lock lock(v.mutex);
  // The predicate makes a prompt queued before this call return at once, with no lost wake-up.
  if (!v.cv.wait_for(lock, timeout, [&] { return !v.pending.empty(); })) return std::nullopt;
  return v.pending.front().first;
}

void answer_consent(base::Result<engine::Consent> answer) {
  Done done;
  {
    auto& v = vault();
    std::lock_guard lock(v.mutex);
    if (v.pending.empty()) return;
    done = std::move(v.pending.front().second);
    v.pending.pop_front();
  }
  engine::post_to_ui([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

void drop_consent() {
  // Declared outside the locked block so the callback's captures are destroyed after the unlock;
  // their destructors may run code that needs the vault.
  Done dropped;
  {
    auto& v = vault();
    std::lock_guard lock(v.mutex);
    if (v.pending.empty()) return;
    dropped = std::move(v.pending.front().second);
    v.pending.pop_front();
  }
}

std::vector<ConsentPrompt> consent_prompts() {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  return v.shown;
}

void set_master_key(std::array<uint8_t, 32> key) {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  // Data sealed under the previous key then fails to open with kDoesNotOpen.
  v.master = key;
}

void set_keyring_available(bool available) {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  v.keyring = available;
}

int protect_calls() {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  return v.protects;
}

int unprotect_calls() {
  auto& v = vault();
  std::lock_guard lock(v.mutex);
  return v.unprotects;
}

}  // namespace sim

namespace engine {

void request_consent(std::string const& window_label, std::string const& message,
                     std::function<void(base::Result<Consent>)> done) {
  expect_ui_thread();
  auto& v = sim::vault();
  std::optional<base::Result<Consent>> answer;
  {
    std::lock_guard lock(v.mutex);
    sim::ConsentPrompt prompt{window_label, message};
    v.shown.push_back(prompt);
    sim::record_call("consent " + window_label);
    // Copied, not moved, so the same answer serves the prompts that follow.
    answer = v.auto_answer;
    if (!answer) {
      v.pending.emplace_back(std::move(prompt), std::move(done));
      v.cv.notify_all();
      return;
    }
  }
  // Like the real prompt, the answer never arrives inside the call.
  post_to_ui([done = std::move(done), answer = std::move(*answer)] { done(answer); });
}

namespace {

base::Result<vault_seal::MasterKey> master_key(bool protecting) {
  auto& v = sim::vault();
  std::lock_guard lock(v.mutex);
  // Counted before the keyring check, so a failed call counts too.
  ++(protecting ? v.protects : v.unprotects);
  if (!v.keyring) return base::err(sim::kNoKeyringDescription);
  return v.master;
}

}  // namespace

base::Result<std::vector<uint8_t>> protect_for_user(std::span<uint8_t const> plaintext) {
  auto key = master_key(true);
  if (!key) return std::move(key).take_error();
  // Adds 29 bytes: a 5-byte plaintext gives 34.
  return vault_seal::seal(*key, plaintext);
}

base::Result<std::vector<uint8_t>> unprotect_for_user(std::span<uint8_t const> sealed) {
  auto key = master_key(false);
  if (!key) return std::move(key).take_error();
  return vault_seal::open(*key, sealed);
}

}  // namespace engine
