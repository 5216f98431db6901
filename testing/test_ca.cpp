/*
 * Makes throwaway certificates with OpenSSL and keeps them as PEM text, some of it also in files.
 * Both constructors follow one path: get the authority's key and certificate, sign three leaves
 * with `sign_leaves`, free the OpenSSL objects, then let `keep` store the texts and write the
 * folder. OpenSSL handles live only inside these functions, so the finished object owns nothing
 * but strings and a directory. A failure while making something ends in CHECK, while an authority
 * given by the caller that cannot be used throws.
 */
#include "testing/test_ca.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "platform/check.h"

namespace test_support {
namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text must be copied out before the caller
  // frees the BIO.
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted and any PEM reader
  // can load it.
  CHECK(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1);
  std::string out = bio_text(bio);
  BIO_free(bio);
  return out;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  CHECK(PEM_write_bio_X509(bio, cert) == 1);
  std::string out = bio_text(bio);
  BIO_free(bio);
  return out;
}

// The caller owns the key and must free it with EVP_PKEY_free.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  CHECK(key != nullptr, "test key could not be made");
  return key;
}

// The subject's public key must already be set on `cert`: the value "hash" for the subject key
// identifier is computed from it through the context.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  CHECK(extension != nullptr, "test certificate extension refused");
  X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` as `issuer` (itself when
// null). A CA lasts ten years, so a kept one outlives many runs; a leaf thirty days.
X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const char* alt_names) {
  static std::atomic<long> serial{1};
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Starts an hour in the past, so a peer whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * (ca ? 3650 : 30));
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert;
  add_extension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  add_extension(cert, signer, NID_key_usage,
                ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (!ca) add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
  if (alt_names != nullptr) add_extension(cert, signer, NID_subject_alt_name, alt_names);
  // Signing comes last because the signature covers all the fields and extensions set above; a
  // change after it would make the certificate fail verification. The return value is the
  // signature's length, hence the test for more than zero.
  CHECK(X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0);
  return cert;
}

void write_pem_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  CHECK(out.good(), "test certificate file could not be written");
}

// The BIO reads directly from `pem` without copying it. It is freed before the check, so the throw
// leaks nothing; the caller owns the returned key.
EVP_PKEY* read_key(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) throw std::runtime_error("la chiave dell'autorità non si legge");
  return key;
}

X509* read_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) throw std::runtime_error("il certificato dell'autorità non si legge");
  return cert;
}

struct Leaves {
  CertAndKey server;
  CertAndKey other;
  CertAndKey self_signed;
};

Leaves sign_leaves(X509* ca, EVP_PKEY* ca_key, const std::string& host_name) {
  const std::string names = "DNS:archive.test,DNS:localhost," +
                            (host_name.empty() ? std::string() : "DNS:" + host_name + ",") +
                            "IP:127.0.0.1";
  auto leaf = [&](const char* cn, const char* alt, bool signed_by_ca) {
    EVP_PKEY* key = new_key();
    X509* cert = signed_by_ca ? new_cert(key, cn, ca, ca_key, false, alt)
                              : new_cert(key, cn, nullptr, nullptr, false, alt);
    CertAndKey out{cert_pem(cert), key_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
  };
  return {leaf(host_name.empty() ? "archive.test" : host_name.c_str(), names.c_str(), true),
          leaf("other.test", "DNS:other.test", true),
          leaf("archive.test", names.c_str(), false)};
}

}  // namespace

TestCa::TestCa() {
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Velucarta Test CA", nullptr, nullptr, true, nullptr);
  ca_ = {cert_pem(ca), key_pem(ca_key)};
  Leaves leaves = sign_leaves(ca, ca_key, "");
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  keep(std::move(leaves.server), std::move(leaves.other), std::move(leaves.self_signed));
}

TestCa::TestCa(const CertAndKey& authority, const std::string& host_name) {
  EVP_PKEY* ca_key = read_key(authority.key_pem);
  X509* ca = nullptr;
  try {
    ca = read_cert(authority.cert_pem);
  } catch (...) {
    // The key is a raw pointer with no owner, so it is freed by hand before the error goes on to
    // the caller.
    EVP_PKEY_free(ca_key);
    throw;
  }
  // The result is saved so that both handles can be freed before the mismatch is thrown. Leaves
  // signed by a key that does not belong to the certificate would not verify against it.
  const bool matches = X509_check_private_key(ca, ca_key) == 1;
  Leaves leaves;
  if (matches) leaves = sign_leaves(ca, ca_key, host_name);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  if (!matches) throw std::runtime_error("la chiave dell'autorità non è quella del suo certificato");
  ca_ = authority;
  keep(std::move(leaves.server), std::move(leaves.other), std::move(leaves.self_signed));
}

// `ca_` must be set before this call, because its certificate is written here, and `dir_` must be
// set before the file paths are asked for. Process id and counter keep the folders of concurrent
// programs and of several objects apart: the third one in process 4242 ends in "4242-2".
void TestCa::keep(CertAndKey server, CertAndKey other, CertAndKey self_signed) {
  server_ = std::move(server);
  other_ = std::move(other);
  self_signed_ = std::move(self_signed);
  static std::atomic<int> count{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("velucarta-test-ca-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
  std::filesystem::create_directories(dir_);
  write_pem_file(ca_file(), ca_.cert_pem);
  write_pem_file(server_cert_file(), server_.cert_pem);
  write_pem_file(server_key_file(), server_.key_pem);
}

const TestCa& shared_test_ca() {
  static const TestCa ca;
  return ca;
}

TestCa::~TestCa() {
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace test_support
