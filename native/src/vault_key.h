#pragma once
// The vault key command and clipboard clearing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zavo {

// A longer `wrapped` is refused with "Brak dostępu" before any prompt.
inline constexpr size_t kMaxWrappedBytes = 16384;
inline constexpr size_t kVaultKeyBytes = 32;

// Runs on the blocking pool, for as long as the consent prompt is open.
base::Result<nlohmann::json> hello_key(uint32_t profile, std::string const& wrapped);
// [ui] Synchronous.
base::Result<nlohmann::json> clear_clip(uint32_t sequence);

// The clear of a copied password is also kept here, so that it is not lost
// with the interface page's own 30-second timer. The sequence number that
// device_action "clipboard" answers (the vault asks for it right after
// copying) becomes the pending clear; clear_clip for that number settles it.
void remember_clipboard_clear(uint32_t sequence);
// [ui] Empties the clipboard when the pending number is still the current
// one, and forgets it. Called when the interface page unloads or reloads and
// before the program exits.
void clear_pending_clipboard();

// The key work of hello_key once the user has confirmed, with the command's
// answers and texts. Only for tests of the real data protection, which
// cannot pass the consent prompt unattended.
base::Result<nlohmann::json> vault_key_after_consent(uint32_t profile, std::string const& wrapped);

// The label sealed in front of a profile's key: a fixed text of 13 bytes, the
// profile number in decimal, one fixed byte.
std::string vault_key_label(uint32_t profile);

// Checks that `plaintext` is exactly `label` followed by a key and returns the
// key; nothing when it is not. Either way every byte of `plaintext` is zero
// afterwards (its length is kept), so the opened secret does not linger.
std::optional<std::vector<uint8_t>> take_vault_key(std::vector<uint8_t>& plaintext, std::string const& label);

}  // namespace zavo
