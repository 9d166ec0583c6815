#pragma once
// A self-signed certificate for loopback test servers (subjectAltName
// IP:127.0.0.1 and DNS:localhost), made with the openssl tool when a test needs
// it, so no private key is ever committed. The certificate doubles as the CA
// bundle a client is told to trust.

#include <filesystem>

namespace tessalykit::testing {

struct TestCertificate {
  std::filesystem::path cert;  // PEM; also the CA file for clients
  std::filesystem::path key;   // PEM, unencrypted
};

// Writes cert.pem and key.pem into `dir`; throws when openssl fails.
TestCertificate make_test_certificate(const std::filesystem::path& dir);

}  // namespace tessalykit::testing
