#include "platform/secrets.hpp"

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/gobject_ptr.hpp"

namespace platform {
namespace {

// Bounds of every D-Bus wait, so that a missing or stuck service costs seconds, never the UI thread.
constexpr int kProbeTimeoutMs = 1000;
constexpr int kActivationTimeoutMs = 5000;
constexpr int kCallTimeoutMs = 5000;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

std::unexpected<SecretStoreError> failure(std::string message) {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::kFailed, std::move(message)});
}
std::unexpected<SecretStoreError> failure(GError* error) {
  ErrorPtr owned(error);
  return failure(owned ? owned->message : "unknown Secret Service error");
}

const SecretSchema* schema() {
  static const SecretSchema* const kSchema =
      secret_schema_new("cn.orvalesk.launcher.Secret", SECRET_SCHEMA_NONE, "target", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return kSchema;
}

// The hash table borrows the texts; they must outlive it.
Attributes attributes(const std::string& target, const std::string* user = nullptr) {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  if (user != nullptr) g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user->c_str()));
  return table;
}

// GIO would start a bus of its own (dbus-launch) when the session names none; a session without a bus has
// no Secret Service either.
bool session_bus_configured() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime_dir != nullptr && std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ignored);
}

// True when `name` has an owner on the bus, or D-Bus could start one within the activation time-out.
std::expected<void, SecretStoreError> ensure_service_runs(const std::string& name) {
  if (!session_bus_configured()) return failure("no D-Bus session bus, so no Secret Service is running");
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return failure(error);
  GVariant* owned = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &error);
  if (owned == nullptr) return failure(error);
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (has_owner) return {};
  GVariant* started = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "StartServiceByName",
      g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kActivationTimeoutMs,
      nullptr, &error);
  if (started == nullptr) {
    ErrorPtr owned_error(error);
    return failure("the Secret Service is not running");
  }
  g_variant_unref(started);
  return {};
}

// A proxy of the Secret Service, once the service `name` runs, that carries the short time-out from its
// construction, so that no call through it, the first included, can wait longer; then its session with the
// daemon. The proxy's bus, bus name, object path and interface are libsecret's own: its constructor sets them
// (the name from SECRET_SERVICE_BUS_NAME, else the standard one) over whatever the caller passed, and
// GDBusProxy does not free a string it replaces, so passing them here would leak one at every open.
std::expected<GObjectPtr<SecretService>, SecretStoreError> open_service(const std::string& name) {
  if (auto runs = ensure_service_runs(name); !runs) return std::unexpected(runs.error());
  GError* error = nullptr;
  GObjectPtr<SecretService> service(static_cast<SecretService*>(g_initable_new(
      SECRET_TYPE_SERVICE, nullptr, &error, "g-default-timeout", kCallTimeoutMs, "flags", SECRET_SERVICE_NONE, nullptr)));
  if (!service) return failure(error);
  if (!secret_service_ensure_session_sync(service.get(), nullptr, &error)) return failure(error);
  return service;
}

// Every entry of `target` in any keyring, with or without its secret loaded. Never unlocks anything: an
// unlock would ask the user, and that question would hold the UI thread. The search names the target alone:
// a keyring that is read locked from its file does not match the schema's name, so a search that named it
// would find nothing there and a locked entry would pass for an absent one.
std::expected<void, SecretStoreError> search(SecretService* service, const std::string& target, bool load_secrets,
                                             ItemList& found) {
  auto query = attributes(target);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* error = nullptr;
  found.items = secret_service_search_sync(service, nullptr, query.get(), flags, nullptr, &error);
  if (error != nullptr) return failure(error);
  for (GList* at = found.items; at != nullptr; at = at->next) {
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(at->data), kCallTimeoutMs);
  }
  return {};
}

constexpr std::string_view kLocked = "the keyring that holds the entry is locked";

std::unexpected<SecretStoreError> locked_failure() {
  return std::unexpected(SecretStoreError{SecretStoreError::Kind::kLocked, std::string(kLocked)});
}

}  // namespace

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes other) noexcept {
  wipe();
  bytes_.swap(other.bytes_);
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() {
  // Covers the short-string buffer too: capacity() is what the string may have written.
  if (bytes_.capacity() > 0) OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

SecretServiceStore::SecretServiceStore(std::string bus_name) : bus_name_(std::move(bus_name)) {}

std::expected<std::optional<SecretBytes>, SecretStoreError> SecretServiceStore::read(std::string_view target) {
  auto service = open_service(bus_name_);
  if (!service) return std::unexpected(service.error());
  ItemList found;
  if (auto searched = search(service->get(), std::string(target), true, found); !searched) {
    return std::unexpected(searched.error());
  }
  if (found.items == nullptr) return std::nullopt;
  SecretItem* unlocked = nullptr;
  for (GList* at = found.items; at != nullptr && unlocked == nullptr; at = at->next) {
    if (!secret_item_get_locked(SECRET_ITEM(at->data))) unlocked = SECRET_ITEM(at->data);
  }
  if (unlocked == nullptr) return locked_failure();
  SecretValue* value = secret_item_get_secret(unlocked);
  if (value == nullptr) {
    return std::unexpected(SecretStoreError{SecretStoreError::Kind::kAnswerWithoutSecret,
                                            "the Secret Service returned an entry without its secret"});
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  SecretBytes copy(std::string_view(bytes, length));
  secret_value_unref(value);  // libsecret keeps the secret in memory that it wipes on release
  return copy;
}

std::expected<void, SecretStoreError> SecretServiceStore::write(std::string_view target, std::string_view user,
                                                                std::string_view secret) {
  auto service = open_service(bus_name_);
  if (!service) return std::unexpected(service.error());
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return failure(error);
  if (!collection) return failure("the Secret Service has no default keyring");
  // Storing into a locked keyring would make libsecret ask the user to unlock it.
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(SecretStoreError{SecretStoreError::Kind::kLocked, "the default keyring is locked"});
  }

  const std::string target_text(target);
  const std::string user_text(user);
  auto attrs = attributes(target_text, &user_text);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
  GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), schema(), attrs.get(), target_text.c_str(), value,
                                                         SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  secret_value_unref(value);
  if (!created) return failure(error);
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(created.get()), kCallTimeoutMs);

  // Entries of the same target that another user name or another keyring kept would be read instead of this
  // one; the new entry stands, so removing them is the last step.
  ItemList found;
  if (auto searched = search(service->get(), target_text, false, found); !searched) return std::unexpected(searched.error());
  const std::string kept = g_dbus_proxy_get_object_path(G_DBUS_PROXY(created.get()));
  for (GList* at = found.items; at != nullptr; at = at->next) {
    if (kept == g_dbus_proxy_get_object_path(G_DBUS_PROXY(at->data))) continue;
    if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) return failure(error);
  }
  return {};
}

std::expected<void, SecretStoreError> SecretServiceStore::remove(std::string_view target) {
  auto service = open_service(bus_name_);
  if (!service) return std::unexpected(service.error());
  ItemList found;
  if (auto searched = search(service->get(), std::string(target), false, found); !searched) {
    return std::unexpected(searched.error());
  }
  // All or nothing: one locked entry would survive a partial removal and be read back later.
  for (GList* at = found.items; at != nullptr; at = at->next) {
    if (secret_item_get_locked(SECRET_ITEM(at->data))) return locked_failure();
  }
  for (GList* at = found.items; at != nullptr; at = at->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(at->data), nullptr, &error)) return failure(error);
  }
  return {};
}

std::shared_ptr<SecretStore> secret_service_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

std::expected<std::optional<SecretBytes>, SecretStoreError> MemorySecretStore::read(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (failure_) return failure(*failure_);
  const auto found = entries_.find(target);
  if (found == entries_.end()) return std::nullopt;
  if (locked_) return locked_failure();
  return found->second.second;
}

std::expected<void, SecretStoreError> MemorySecretStore::write(std::string_view target, std::string_view user,
                                                               std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return failure(*failure_);
  if (locked_) return std::unexpected(SecretStoreError{SecretStoreError::Kind::kLocked, "the default keyring is locked"});
  entries_.insert_or_assign(std::string(target), std::pair(std::string(user), SecretBytes(secret)));
  return {};
}

std::expected<void, SecretStoreError> MemorySecretStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (failure_) return failure(*failure_);
  const auto found = entries_.find(target);
  if (found == entries_.end()) return {};
  if (locked_) return locked_failure();
  entries_.erase(found);
  return {};
}

void MemorySecretStore::set_locked(bool locked) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
}

void MemorySecretStore::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::optional<std::pair<std::string, std::string>> MemorySecretStore::entry(std::string_view target) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(target);
  if (found == entries_.end()) return std::nullopt;
  return std::pair(found->second.first, std::string(found->second.second.view()));
}

void MemorySecretStore::put(std::string_view target, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(target), std::pair(std::string("other"), SecretBytes(bytes)));
}

}  // namespace platform
