#include "tests/support/test_tls.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tessalykit::testing {

TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  TestCertificate c{dir / "cert.pem", dir / "key.pem"};
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
      " -keyout '" +
      c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("openssl could not make a certificate");
  return c;
}

}  // namespace tessalykit::testing
