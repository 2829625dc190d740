// Small secrets of the current user (the refresh token, the device key), kept by the desktop's Secret Service.
// Nothing here ever writes a secret to a plain file, and no secret reaches a log or an error text.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>


namespace platform {

// Bytes of a secret; zeroed before their memory is released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes other) noexcept;
  ~SecretBytes();

  std::string_view view() const { return bytes_; }
  bool empty() const { return bytes_.empty(); }

 private:
  void wipe();
  std::string bytes_;
};

// A failure of a store. `kAnswerWithoutSecret`: the store reported success but handed no secret over.
// `kLocked`: the target has an entry, but only in a locked keyring.
struct SecretStoreError {
  enum class Kind { kFailed, kAnswerWithoutSecret, kLocked };
  Kind kind = Kind::kFailed;
  std::string message;
};

// Where a secret is kept: one entry per `target` (a fixed name such as "cn.orvalesk.launcher.refresh-token"),
// carrying a user name beside it. Errors are texts in the form the system itself reports them.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The bytes kept for `target`, or nullopt when there is no entry.
  virtual std::expected<std::optional<SecretBytes>, SecretStoreError> read(std::string_view target) = 0;
  // Creates the entry or replaces the one there; a failure leaves any earlier entry as it was.
  virtual std::expected<void, SecretStoreError> write(std::string_view target, std::string_view user,
                                                 std::string_view secret) = 0;
  // Removes every entry of `target`; removing an absent entry succeeds.
  virtual std::expected<void, SecretStoreError> remove(std::string_view target) = 0;
};

// The Secret Service of the session bus (org.freedesktop.secrets), through libsecret. Every call first checks
// that the service runs (or can be started) within a short D-Bus time-out, and never asks the user to unlock
// a keyring: a locked keyring, a missing default keyring or a missing service is an error at once, so a call
// on the UI thread cannot hang. Entries are written to the default keyring and found in any keyring.
class SecretServiceStore final : public SecretStore {
 public:
  static constexpr std::string_view kServiceName = "org.freedesktop.secrets";
  // `bus_name` is the service's name on the session bus; tests name one that nobody owns.
  explicit SecretServiceStore(std::string bus_name = std::string(kServiceName));

  std::expected<std::optional<SecretBytes>, SecretStoreError> read(std::string_view target) override;
  std::expected<void, SecretStoreError> write(std::string_view target, std::string_view user,
                                         std::string_view secret) override;
  std::expected<void, SecretStoreError> remove(std::string_view target) override;

 private:
  std::string bus_name_;
};

// The Secret Service store of the session, shared by the whole process.
std::shared_ptr<SecretStore> secret_service_store();

// A store in memory, for tests of the code that uses a store. `fail_with` makes every call fail with that
// text until it is reset.
class MemorySecretStore final : public SecretStore {
 public:
  std::expected<std::optional<SecretBytes>, SecretStoreError> read(std::string_view target) override;
  std::expected<void, SecretStoreError> write(std::string_view target, std::string_view user,
                                         std::string_view secret) override;
  std::expected<void, SecretStoreError> remove(std::string_view target) override;

  void fail_with(std::optional<std::string> message);
  // While locked, reading or removing an existing entry fails as kLocked, and writing fails; an absent
  // entry still reads as absent, as with a locked keyring.
  void set_locked(bool locked);
  // The entry as stored, with its user name; for checks.
  std::optional<std::pair<std::string, std::string>> entry(std::string_view target) const;
  // Puts raw bytes in place as another program might have written them.
  void put(std::string_view target, std::string_view bytes);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  bool locked_ = false;
  std::map<std::string, std::pair<std::string, SecretBytes>, std::less<>> entries_;
};

}  // namespace platform
