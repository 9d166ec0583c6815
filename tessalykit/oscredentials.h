#pragma once
// Read-only access to the operating system's credential store, where an early
// layout of the program kept a few tokens. Only the one-time credential
// migration reads it; the desktop program hands it the system's store
// (platform/gtk/libsecret_store.h), tests a double.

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

// A store that answers nothing: a system without a credential store, and
// programs that link none (tessaly-cli, browser mode).
class NoCredentialStore : public OsCredentialStore {
 public:
  std::optional<std::string> lookup(const std::string&, const std::string&) const override {
    return std::nullopt;
  }
};

}  // namespace tessalykit
