#pragma once
// The failure of an authenticated decryption: a wrong key, wrong authenticated
// data or damaged ciphertext. It has no text for the student of its own; each
// caller turns it into its own message (a wrong passphrase, an object that
// does not open, a damaged answer).

#include "tessalykit/errors.h"

namespace tessalykit::sync {

class InvalidTag : public NamedError {
 public:
  InvalidTag() : NamedError("InvalidTag", "解密校验失败") {}
};

}  // namespace tessalykit::sync
