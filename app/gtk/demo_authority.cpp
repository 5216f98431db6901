/*
 * Turns the variable's value into the authority to trust, or into the message to end with. No
 * value gives an empty optional, which is a success; a file that cannot be opened or fails the
 * certificate check gives an error naming the variable and the path. A file that passes is
 * returned with its text unchanged.
 */
#include "app/gtk/demo_authority.h"

#include <fstream>
#include <iterator>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace app::shell {
namespace {

// At least one certificate, and nothing in the file that looks like one but does not parse.
bool holds_certificates(const std::string& pem) {
  // The BIO reads pem's own buffer without copying it, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  std::size_t read = 0;
  // Blocks of other kinds, such as a key, are skipped; the loop stops at the end or at the first
  // damaged certificate.
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(certificate);
    ++read;
  }
  // The read that ends the loop leaves an error in OpenSSL's queue even for a good file, where a
  // later call could mistake it for its own.
  ERR_clear_error();
  std::size_t marked = 0;
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++marked;
  }
  // A good certificate followed by a damaged one gives read 1 and marked 2; a lone key gives 0 and
  // 0, hence the first condition.
  return read > 0 && read == marked;
}

}  // namespace

std::expected<std::optional<DemoAuthority>, std::string> demo_authority(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string path = value;
  std::ifstream in(path, std::ios::binary);
  std::string pem;
  if (in.is_open())
    pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    return std::unexpected(std::string(kDemoCaVariable) + ": il file " + path +
                           " non si può leggere");
  }
  if (!holds_certificates(pem)) {
    return std::unexpected(std::string(kDemoCaVariable) + ": il file " + path +
                           " non contiene un certificato PEM valido");
  }
  return DemoAuthority{path, std::move(pem)};
}

std::string demo_authority_warning(const DemoAuthority& authority) {
  return "autorità di certificazione dimostrativa da " + std::string(kDemoCaVariable) + " (" +
         authority.path + "): è l'unica fidata, al posto di quelle del sistema";
}

}  // namespace app::shell
