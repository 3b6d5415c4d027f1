#pragma once
// The vault's platform services: the user's consent prompt and data
// protection bound to the current user. Both layers define these.
//
// Consent: a modal prompt of our own over a window asks the user to confirm
// who they are; the gtk layer verifies the login password through PAM. The
// answer comes later, on the ui thread, however long the user takes.
//
// Protection: bytes sealed under a per-user master key that the user's
// keyring (the Secret Service) keeps; the master key is made on first use and
// never written to a file. Sealed bytes are our own versioned layout:
//   version (1 byte) | nonce (12) | ciphertext | tag (16), AES-256-GCM.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace engine {

// How a consent prompt ended. Only Verified lets the caller go on.
enum class Consent {
  Verified,
  Canceled,          // the user closed or cancelled the prompt
  RetriesExhausted,  // the allowed tries were used up
  Unavailable,       // no authentication service answered
};

// [ui] Shows the consent prompt with `message` over the window `window_label`
// and returns at once. `done` runs exactly once on the ui thread: with the
// consent, or with a description when no prompt could be shown.
void request_consent(std::string const& window_label, std::string const& message,
                     std::function<void(base::Result<Consent>)> done);

// [not ui] Any thread except ui (they may wait for the keyring, which may itself ask
// the user to unlock it). The error is a description of the failed step,
// e.g. that no keyring is available or that the data does not open.
base::Result<std::vector<uint8_t>> protect_for_user(std::span<uint8_t const> plaintext);
base::Result<std::vector<uint8_t>> unprotect_for_user(std::span<uint8_t const> sealed);

}  // namespace engine
