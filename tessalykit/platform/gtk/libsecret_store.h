#pragma once
// The Secret Service on the D-Bus session bus, through libsecret: the system's
// credential store, read once by the credential migration of the desktop
// program.

#include <chrono>
#include <optional>
#include <string>

#include "tessalykit/oscredentials.h"

namespace tessalykit::platform {

// Entries are matched by the attributes `service` and `username` (the generic
// schema that keyring libraries write), or `service` and `account`. Without a
// session bus it answers nothing at once and never starts one; a lookup that
// takes longer than `timeout` is cancelled.
class LibsecretCredentialStore : public OsCredentialStore {
 public:
  explicit LibsecretCredentialStore(std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : timeout_(timeout) {}
  std::optional<std::string> lookup(const std::string& service,
                                    const std::string& account) const override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace tessalykit::platform
