// Data protection bound to the current user: AES-256-GCM under a master key
// that the user's keyring keeps through the Secret Service. The keyring is
// what protects the master key (with the user's login); there is no key
// file, and without a keyring nothing is sealed or opened at all.

#include <libsecret/secret.h>

#include <mutex>

#include "base/base64.h"
#include "base/own.h"
#include "base/random.h"
#include "engine/gtk/own.h"
#include "engine/vault.h"
#include "engine/vault_seal.h"

namespace {

constexpr char kMasterKeyLabel[] = "Zavo — klucz główny sejfu haseł";
constexpr char kNoKeyring[] = "brak magazynu kluczy użytkownika (usługa Secret Service nie odpowiada";
constexpr char kKeyringLocked[] = "magazyn kluczy użytkownika pozostał zablokowany";
constexpr char kDamagedMasterKey[] = "klucz główny w magazynie kluczy jest uszkodzony";

SecretSchema const* master_key_schema() {
  static SecretSchema const schema = {
      "app.zavo.Browse.VaultMasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct Attributes {
  base::Own<GHashTable, g_hash_table_unref> table{g_hash_table_new(g_str_hash, g_str_equal)};
  Attributes() { g_hash_table_insert(table.get(), (gpointer) "purpose", (gpointer) "vault-master-key"); }
};

std::string with_error(std::string text, gtkx::Error const& error) {
  if (error) text += std::string(": ") + error.message("");
  return text;
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }
using ItemList = base::Own<GList, free_items>;
using Secret = base::Own<SecretValue, secret_value_unref>;  // libsecret wipes its secure memory

// The stored master key, Base64 text of 32 bytes, decoded into `out`.
bool decode_master_key(SecretValue* value, vault_seal::MasterKey& out) {
  gsize length = 0;
  const gchar* text = secret_value_get(value, &length);
  if (!text || length != 44) return false;
  auto decoded = base::base64_decode(std::string(text, length));
  if (!decoded) return false;
  base::Wiped<std::vector<uint8_t>> bytes(std::move(*decoded));
  if (bytes.bytes.size() != out.size()) return false;
  std::copy(bytes.bytes.begin(), bytes.bytes.end(), out.begin());
  return true;
}

enum class Found { Key, None };

// Looks the master key up without creating it. A locked item is unlocked
// (the keyring may ask the user); one that stays locked is an error, never a
// reason to make a new key over it.
base::Result<Found> find_master_key(SecretService* service, vault_seal::MasterKey& out) {
  Attributes attributes;
  gtkx::Error error;
  ItemList found(secret_service_search_sync(service, master_key_schema(), attributes.table.get(), SECRET_SEARCH_ALL,
                                            nullptr, error.out()));
  if (error) return base::err(with_error("nie można przeszukać magazynu kluczy", error));
  if (!found) return Found::None;
  auto* item = SECRET_ITEM(found->data);
  if (secret_item_get_locked(item)) {
    GList one = {item, nullptr, nullptr};
    GList* unlocked_items = nullptr;
    secret_service_unlock_sync(service, &one, nullptr, &unlocked_items, error.out());
    ItemList unlocked(unlocked_items);
    if (error || !unlocked) return base::err(with_error(kKeyringLocked, error));
  }
  if (!secret_item_load_secret_sync(item, nullptr, error.out()))
    return base::err(with_error("nie można odczytać klucza głównego z magazynu kluczy", error));
  Secret secret(secret_item_get_secret(item));
  if (!secret || !decode_master_key(secret.get(), out)) return base::err(kDamagedMasterKey);
  return Found::Key;
}

base::Result<void> store_new_master_key(SecretService* service) {
  vault_seal::MasterKeyHolder fresh;
  ZAVO_TRY(base::random_bytes(fresh.bytes));
  base::Wiped<std::string> text(base::base64_encode(fresh.bytes.data(), fresh.bytes.size()));
  Secret value(secret_value_new(text.bytes.c_str(), static_cast<gssize>(text.bytes.size()), "text/plain"));
  Attributes attributes;
  gtkx::Error error;
  if (!secret_service_store_sync(service, master_key_schema(), attributes.table.get(), SECRET_COLLECTION_DEFAULT,
                                 kMasterKeyLabel, value.get(), nullptr, error.out()))
    return base::err(with_error("nie można zapisać klucza głównego w magazynie kluczy", error));
  return {};
}

// Two first uses at once in this process must not each store a key of their
// own: the second would replace the first and orphan what it sealed.
std::mutex g_first_use;

base::Result<void> master_key(vault_seal::MasterKey& out, bool create) {
  gtkx::Error error;
  auto held = gtkx::Ref<SecretService>::take(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
  if (!held) return base::err(with_error(kNoKeyring, error) + ")");
  SecretService* service = held.get();

  std::lock_guard lock(g_first_use);
  auto found = find_master_key(service, out);
  if (!found) return std::move(found).take_error();
  if (*found == Found::Key) return {};
  if (!create) return base::err(vault_seal::kDoesNotOpen);
  ZAVO_TRY(store_new_master_key(service));
  // Read back what the keyring holds now, in case another process stored
  // its key first.
  found = find_master_key(service, out);
  if (!found) return std::move(found).take_error();
  if (*found == Found::None) return base::err("magazyn kluczy nie zachował klucza głównego");
  return {};
}

}  // namespace

namespace engine {

base::Result<std::vector<uint8_t>> protect_for_user(std::span<uint8_t const> plaintext) {
  vault_seal::MasterKeyHolder key;
  ZAVO_TRY(master_key(key.bytes, true));
  return vault_seal::seal(key.bytes, plaintext);
}

base::Result<std::vector<uint8_t>> unprotect_for_user(std::span<uint8_t const> sealed) {
  // Without a master key nothing was ever sealed for this user; opening
  // never creates one.
  vault_seal::MasterKeyHolder key;
  ZAVO_TRY(master_key(key.bytes, false));
  return vault_seal::open(key.bytes, sealed);
}

}  // namespace engine
