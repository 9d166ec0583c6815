#pragma once
// Read-only access to the operating system's credential store, where an early
// layout of the program kept a few tokens. Only the one-time credential
// migration reads it. Tests hand the migration a double of this interface.

#include <chrono>
#include <optional>
#include <string>

namespace tessalykit {

class OsCredentialStore {
 public:
  virtual ~OsCredentialStore() = default;
  // The secret stored for the service and account, or nothing. Never throws;
  // a store that is absent, locked or slow answers nothing.
  virtual std::optional<std::string> lookup(const std::string& service,
                                            const std::string& account) const = 0;
};

// The Secret Service on the D-Bus session bus, through libsecret. Entries are
// matched by the attributes `service` and `username` (the generic schema that
// keyring libraries write), or `service` and `account`. Without a session bus it
// answers nothing at once and never starts one; a lookup that takes longer than
// `timeout` is cancelled.
class LibsecretCredentialStore : public OsCredentialStore {
 public:
  explicit LibsecretCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : timeout_(timeout) {}
  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) const override;

 private:
  std::chrono::milliseconds timeout_;
};

// The credential store of this system (libsecret on Linux).
const OsCredentialStore& system_credential_store();

}  // namespace tessalykit
