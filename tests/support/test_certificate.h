#pragma once
// A self-signed TLS certificate made when a test or test server starts, so no
// private key is ever committed. It is issued for IP:127.0.0.1 and
// DNS:localhost and is its own CA: clients trust it by taking cert_file as
// their extra CA file.

#include <filesystem>

namespace tessalykit::testing {

struct TestCertificate {
  std::filesystem::path cert_file;  // PEM certificate
  std::filesystem::path key_file;   // PEM private key, owner-only
};

// Writes cert.pem and key.pem into `folder` (created if missing). `common_name`
// tells certificates of different servers apart.
// `alt_names` is the subjectAltName list in OpenSSL's form.
TestCertificate make_test_certificate(const std::filesystem::path& folder,
                                      const char* common_name = "127.0.0.1",
                                      const char* alt_names = "IP:127.0.0.1,DNS:localhost");

}  // namespace tessalykit::testing
