#pragma once
// The key store: API keys and account tokens, one entry per secret, in the
// desktop's credential store (the Secret Service, through libsecret).
//
// Entries are named by a service name (one per build and profile) and a
// user name ("openai", "custom:<id>", "chatgpt:<client id>"). A secret
// never reaches a file, a log or an error text: the errors carry only the
// operation word and the store's own message.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zazuv {

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The service name under which all entries of this store live.
  virtual const std::string& service() const = 0;
  // The secret of the entry, or none when there is no such entry.
  virtual Result<std::optional<std::string>> read(std::string_view user) const = 0;
  // Creates or replaces the entry.
  virtual Result<void> write(std::string_view user, std::string_view secret) const = 0;
  // Removes the entry; a missing entry is success.
  virtual Result<void> remove(std::string_view user) const = 0;
};

// The Secret Service store. Each call looks the entry up afresh by the
// attributes "service" and "account", so `secret-tool lookup service S
// account E` finds what it wrote. No cache.
class KeychainStore final : public KeyStore {
 public:
  explicit KeychainStore(std::string service) : service_(std::move(service)) {}
  const std::string& service() const override { return service_; }
  Result<std::optional<std::string>> read(std::string_view user) const override;
  Result<void> write(std::string_view user, std::string_view secret) const override;
  Result<void> remove(std::string_view user) const override;

 private:
  std::string service_;
};

// An in-memory store for tests; `fail_next` makes the next call of an
// operation fail as the system store would.
class MemoryKeyStore final : public KeyStore {
 public:
  explicit MemoryKeyStore(std::string service = "zazuv-ai-test") : service_(std::move(service)) {}
  const std::string& service() const override { return service_; }
  Result<std::optional<std::string>> read(std::string_view user) const override;
  Result<void> write(std::string_view user, std::string_view secret) const override;
  Result<void> remove(std::string_view user) const override;

  // op: "read", "write" or "delete"; `reason` is the store's message.
  void fail_next(std::string op, std::string reason);
  std::map<std::string, std::string> entries() const;

 private:
  std::optional<CoreError> take_fault(std::string_view op) const;

  std::string service_;
  mutable std::mutex mu_;  // guards entries_ and faults_
  mutable std::map<std::string, std::string> entries_;
  mutable std::map<std::string, std::string, std::less<>> faults_;
};

namespace keys {

// The release build's application identifier; other identifiers keep their
// secrets under a name of their own.
inline constexpr std::string_view kReleaseIdentifier = "org.zazuv.desktop";

// "zazuv-ai" for the release identifier, else "zazuv-ai-" and the last
// "."-part of the identifier ("other" when that part is empty or "zazuv");
// then "-" and the profile when one is active.
std::string service_name(std::string_view app_identifier, const std::optional<std::string>& profile);

// The error of a failed store operation: Io at the path "keychain" with
// "the system keychain {op} failed: {reason}".
CoreError keychain_error(std::string_view op, std::string_view reason);

}  // namespace keys
}  // namespace zazuv
