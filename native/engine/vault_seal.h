#pragma once
// The sealed layout of user-bound data, shared by both engine layers (pure
// OpenSSL, no GTK): version (1 byte) | nonce (12) | ciphertext | tag (16),
// AES-256-GCM under a 32-byte master key, with the version byte as
// additional authenticated data so a changed version never opens.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/own.h"
#include "base/random.h"
#include "base/result.h"

namespace vault_seal {

inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kNonceBytes = 12;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kKeyBytes = 32;
// 1 + 12 + 16 = 29 bytes, which is also the length of a sealed empty plaintext.
inline constexpr size_t kOverhead = 1 + kNonceBytes + kTagBytes;

using MasterKey = std::array<uint8_t, kKeyBytes>;

// A master key, wiped when it goes out of scope.
using MasterKeyHolder = base::Wiped<MasterKey>;

inline std::string openssl_failure(char const* step) {
  // Takes the oldest queued error and drops the rest, so a later failure does not report a stale
  // code. With an empty queue the text shows 0x00000000.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%08lX", code & 0xffffffffUL);
  return std::string("błąd szyfrowania przy ") + step + " (" + hex + ")";
}

inline constexpr char kNotOurFormat[] = "to nie są zapieczętowane dane tego programu";
inline constexpr char kDoesNotOpen[] =
    "danych nie można odszyfrować kluczem tego użytkownika (klucz innego użytkownika lub uszkodzone dane)";

struct CipherCtx {
  base::Own<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> owner{EVP_CIPHER_CTX_new()};
  EVP_CIPHER_CTX* p = owner.get();
};

inline base::Result<std::vector<uint8_t>> seal(MasterKey const& key, std::span<uint8_t const> plaintext) {
  std::vector<uint8_t> out(kOverhead + plaintext.size());
  out[0] = kVersion;
  uint8_t* nonce = out.data() + 1;
  uint8_t* body = nonce + kNonceBytes;
  uint8_t* tag = body + plaintext.size();
  ZAVO_TRY(base::random_bytes(std::span<unsigned char>(nonce, kNonceBytes)));
  CipherCtx ctx;
  int len = 0;
  if (!ctx.p || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.p, nullptr, &len, out.data(), 1) != 1 ||
      EVP_EncryptUpdate(ctx.p, body, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, body + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1)
    return base::err(openssl_failure("pieczętowaniu"));
  return out;
}

// The plaintext goes straight into the returned buffer, which the caller owns
// (and wipes); a failed opening wipes what was written so far.
inline base::Result<std::vector<uint8_t>> open(MasterKey const& key, std::span<uint8_t const> sealed) {
  // The length check must come first: it guards the read of sealed[0] and keeps the subtraction
  // for body_len from wrapping below zero.
  if (sealed.size() < kOverhead || sealed[0] != kVersion) return base::err(kNotOurFormat);
  uint8_t const* nonce = sealed.data() + 1;
  uint8_t const* body = nonce + kNonceBytes;
  size_t body_len = sealed.size() - kOverhead;
  uint8_t const* tag = body + body_len;
  std::vector<uint8_t> out(body_len);
  auto wipe = [&] { OPENSSL_cleanse(out.data(), out.size()); };
  CipherCtx ctx;
  int len = 0;
  if (!ctx.p || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.p, nullptr, &len, sealed.data(), 1) != 1 ||
      EVP_DecryptUpdate(ctx.p, out.data(), &len, body, static_cast<int>(body_len)) != 1) {
    wipe();
    return base::err(openssl_failure("otwieraniu"));
  }
  int written = len;
  // Up to here the decrypted bytes are unverified. The final step compares the tag, and a wrong
  // key or one changed byte fails there, so `out` must not be used before it succeeds.
  if (EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, kTagBytes, const_cast<uint8_t*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, out.data() + written, &len) != 1) {
    ERR_clear_error();
    wipe();
    return base::err(kDoesNotOpen);
  }
  return out;
}

}  // namespace vault_seal
