#pragma once
// The simulated vault services and clipboard: a test decides how each
// consent prompt ends, sealing uses a test master key, and the clipboard is
// a text with a sequence number.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/clipboard.h"
#include "engine/vault.h"

namespace sim {

using namespace std::chrono_literals;

// Back to the start: no prompt pending, no automatic answer, the default test
// master key, a keyring present, an empty clipboard with sequence 0.
void reset_vault();

struct ConsentPrompt {
  std::string window_label;
  std::string message;
};

// Every following prompt is answered at once (still later, on the ui thread)
// with `answer`; nullopt leaves prompts pending for answer_consent.
void auto_consent(std::optional<base::Result<engine::Consent>> answer);
// Waits until a prompt is pending and returns it without answering it.
std::optional<ConsentPrompt> wait_consent_prompt(std::chrono::milliseconds timeout = 5000ms);
// Answers the oldest pending prompt.
void answer_consent(base::Result<engine::Consent> answer);
// Drops the oldest pending prompt without ever answering it, as a layer
// that lost the request would.
void drop_consent();
// Every prompt shown since the reset, answered or not.
std::vector<ConsentPrompt> consent_prompts();

// The current user's master key; switching it stands for another user.
void set_master_key(std::array<uint8_t, 32> key);
// Without a keyring, protection fails with the no-keyring description.
void set_keyring_available(bool available);
extern char const kNoKeyringDescription[];
// Calls of protect_for_user and unprotect_for_user since the reset.
int protect_calls();
int unprotect_calls();

// Another program (or the page) copies `text`: the sequence number rises.
void copy_to_clipboard(std::string text);
std::string clipboard_text();
// How often the program emptied the clipboard.
int clipboard_clears();
// An empty clipboard with sequence 0 (reset_vault does this too).
void reset_clipboard();
// While set, the clipboard cannot be reached and reach_clipboard fails with it.
void set_clipboard_unreachable(std::optional<std::string> text);

}  // namespace sim
