/*
 * Makes a throwaway self-signed P-256 certificate with OpenSSL and writes it and its key as PEM
 * files. Each OpenSSL object and open file sits in a unique_ptr with a small deleter, so a throw
 * at any step frees what was already made. The certificate is its own issuer and carries CA:TRUE
 * with keyCertSign, so the one file serves both as the server certificate and as the client's
 * trust anchor.
 */
#include "tests/support/test_tls.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tessalykit::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Issuer and subject are both this certificate, which lets the "hash" subject key identifier be
// computed from its own public key; nodb means the value strings cannot refer to configuration
// sections.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    throw std::runtime_error("test certificate: extension failed");
  }
}

// Removing the file first makes fopen create a new one, whose permissions the umask decides; an
// existing file would keep its old ones. For mode 0600 the umask is 0177, giving 0666 & ~0177 =
// 0600. The umask is process-wide, so it is restored right after fopen.
std::unique_ptr<FILE, FileClose> open_for_writing(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::remove(path);
  const mode_t old = ::umask(0777 & ~mode);
  FILE* f = std::fopen(path.c_str(), "w");
  ::umask(old);
  if (f == nullptr) throw std::runtime_error("test certificate: cannot write " + path.string());
  return std::unique_ptr<FILE, FileClose>(f);
}

}  // namespace

TestCertificate make_test_certificate(const std::filesystem::path& dir, const char* common_name,
                                      const char* alt_names) {
  std::filesystem::create_directories(dir);
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("test certificate: key generation failed");

  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(::time(nullptr)));
  // Backdated by an hour to absorb clock differences: made at 12:00, it is valid from 11:00 until
  // 12:00 three days later.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3 * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Every extension goes in before X509_sign, because the signature covers the certificate as it
  // stands at that moment.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(cert.get(), NID_subject_alt_name, alt_names);
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("test certificate: signing failed");
  }

  TestCertificate out{dir / "cert.pem", dir / "key.pem"};
  {
    // Each block closes its file when leaving scope, so both files are complete on disk before the
    // paths are returned.
    auto f = open_for_writing(out.key, 0600);
    PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  }
  {
    auto f = open_for_writing(out.cert, 0644);
    PEM_write_X509(f.get(), cert.get());
  }
  return out;
}

}  // namespace tessalykit::testing
