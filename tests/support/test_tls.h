#pragma once
// A self-signed TLS certificate for loopback test servers, made with the
// OpenSSL library when a test or a test double starts, so no private key is
// ever committed. By default it is issued for IP:127.0.0.1 and DNS:localhost;
// it is its own CA, so clients trust it by taking `cert` as their CA file.

#include <filesystem>

namespace tessalykit::testing {

struct TestCertificate {
  std::filesystem::path cert;  // PEM; also the CA file for clients
  std::filesystem::path key;   // PEM private key, owner-only
};

// Writes cert.pem and key.pem into `dir` (created if missing). `common_name`
// tells certificates of different servers apart; `alt_names` is the
// subjectAltName list in OpenSSL's form (another host's name makes a
// certificate that must fail verification).
TestCertificate make_test_certificate(const std::filesystem::path& dir,
                                      const char* common_name = "127.0.0.1",
                                      const char* alt_names = "IP:127.0.0.1,DNS:localhost");

}  // namespace tessalykit::testing
