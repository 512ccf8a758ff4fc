#include "core/ai/keys.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace zazuv {
namespace {

// Matched by attributes alone, so entries made by other tools under the
// same two attributes are found too, and secret-tool finds ours.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.zazuv.desktop.AiKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// What the store accepts as an attribute value: non-empty UTF-8 without NUL.
bool usable_name(std::string_view s) {
  return !s.empty() && s.find('\0') == std::string_view::npos && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

Result<void> open_entry(const std::string& service, std::string_view user) {
  if (!usable_name(service) || !usable_name(user))
    return std::unexpected(keys::keychain_error("open", "the entry name is not valid UTF-8 text"));
  return {};
}

CoreError from_gerror(std::string_view op, GError* err) {
  std::string reason = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return keys::keychain_error(op, reason);
}

// Every item of the entry, locked ones included; a locked one is tried to
// be unlocked first (which fails at once where nothing can ask the user).
Result<GList*> search(const std::string& service, const std::string& account, std::string_view op, bool unlock) {
  GHashTable* attrs = secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
  GError* err = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS : 0));
  GList* items = secret_service_search_sync(nullptr, schema(), attrs, flags, nullptr, &err);
  g_hash_table_unref(attrs);
  if (err) return std::unexpected(from_gerror(op, err));
  return items;
}

bool any_locked(GList* items) {
  for (GList* i = items; i; i = i->next)
    if (secret_item_get_locked(SECRET_ITEM(i->data))) return true;
  return false;
}

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

constexpr std::string_view kLocked = "the keyring is locked";

bool own_item(SecretItem* item) {
  gchar* name = secret_item_get_schema_name(item);
  const bool own = name && std::string_view(name) == schema()->name;
  g_free(name);
  return own;
}

// Of two items of one entry: the later changed, and on a tie our own.
bool preferred(SecretItem* a, SecretItem* b) {
  const guint64 ma = secret_item_get_modified(a), mb = secret_item_get_modified(b);
  if (ma != mb) return ma > mb;
  return own_item(a) && !own_item(b);
}

}  // namespace

Result<std::optional<std::string>> KeychainStore::read(std::string_view user) const {
  TRY(open_entry(service_, user));
  GList* items = TRY(search(service_, std::string(user), "read", true));
  // Another tool may have stored an item of its own under the same entry:
  // the newest one that can be read holds the secret.
  SecretItem* best = nullptr;
  bool locked = false;
  for (GList* i = items; i; i = i->next) {
    auto* item = SECRET_ITEM(i->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    if (!best || preferred(item, best)) best = item;
  }
  if (!best && locked) {
    free_items(items);
    return std::unexpected(keys::keychain_error("read", kLocked));
  }
  std::optional<std::string> out;
  if (best)
    if (SecretValue* value = secret_item_get_secret(best)) {
      if (const gchar* text = secret_value_get_text(value)) out = std::string(text);
      secret_value_unref(value);
    }
  free_items(items);
  return out;
}

Result<void> KeychainStore::write(std::string_view user, std::string_view secret) const {
  TRY(open_entry(service_, user));
  // The store takes C strings: a NUL would cut the secret short unseen.
  if (secret.find('\0') != std::string_view::npos)
    return std::unexpected(keys::keychain_error("write", "the secret holds a NUL character"));
  const std::string account(user);
  const std::string label = fmt::format("Zazuv AI ({}): {}", service_, account);
  std::string copy(secret);
  GError* err = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), copy.c_str(),
                                                 nullptr, &err, "service", service_.c_str(), "account",
                                                 account.c_str(), nullptr);
  secret_password_wipe(copy.data());
  if (err || !ok) return std::unexpected(from_gerror("write", err));
  // The store replaces only our own item: items that other tools made for
  // this entry would go on answering reads with the old secret.
  GList* items = TRY(search(service_, account, "write", false));
  for (GList* i = items; i && !err; i = i->next)
    if (auto* item = SECRET_ITEM(i->data); !own_item(item) && !secret_item_get_locked(item))
      secret_item_delete_sync(item, nullptr, &err);
  free_items(items);
  if (err) return std::unexpected(from_gerror("write", err));
  return {};
}

Result<void> KeychainStore::remove(std::string_view user) const {
  TRY(open_entry(service_, user));
  GList* items = TRY(search(service_, std::string(user), "delete", false));
  // Deleting from a locked keyring would report nothing removed and leave
  // the key in place.
  const bool locked = any_locked(items);
  GError* err = nullptr;
  for (GList* i = items; i && !locked && !err; i = i->next) secret_item_delete_sync(SECRET_ITEM(i->data), nullptr, &err);
  free_items(items);
  if (locked) return std::unexpected(keys::keychain_error("delete", kLocked));
  if (err) return std::unexpected(from_gerror("delete", err));
  return {};
}

std::optional<CoreError> MemoryKeyStore::take_fault(std::string_view op) const {
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  CoreError e = keys::keychain_error(op, it->second);
  faults_.erase(it);
  return e;
}

Result<std::optional<std::string>> MemoryKeyStore::read(std::string_view user) const {
  std::lock_guard g(mu_);
  if (auto f = take_fault("read")) return std::unexpected(*f);
  auto it = entries_.find(std::string(user));
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Result<void> MemoryKeyStore::write(std::string_view user, std::string_view secret) const {
  std::lock_guard g(mu_);
  if (auto f = take_fault("write")) return std::unexpected(*f);
  entries_[std::string(user)] = std::string(secret);
  return {};
}

Result<void> MemoryKeyStore::remove(std::string_view user) const {
  std::lock_guard g(mu_);
  if (auto f = take_fault("delete")) return std::unexpected(*f);
  entries_.erase(std::string(user));
  return {};
}

void MemoryKeyStore::fail_next(std::string op, std::string reason) {
  std::lock_guard g(mu_);
  faults_[std::move(op)] = std::move(reason);
}

std::map<std::string, std::string> MemoryKeyStore::entries() const {
  std::lock_guard g(mu_);
  return entries_;
}

namespace keys {

std::string service_name(std::string_view app_identifier, const std::optional<std::string>& profile) {
  std::string name;
  if (app_identifier == kReleaseIdentifier) {
    name = "zazuv-ai";
  } else {
    const auto dot = app_identifier.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? app_identifier : app_identifier.substr(dot + 1);
    name = fmt::format("zazuv-ai-{}", last.empty() || last == "zazuv" ? "other" : last);
  }
  if (profile) name += "-" + *profile;
  return name;
}

CoreError keychain_error(std::string_view op, std::string_view reason) {
  return CoreError::Io("keychain", IoError::other(fmt::format("the system keychain {} failed: {}", op, reason)));
}

}  // namespace keys
}  // namespace zazuv
