// A certificate authority made at test time, so TLS tests run against certificates that no
// system trusts: a CA; a leaf it signed for "archive.test", "localhost" and 127.0.0.1; a leaf it
// signed for another name only; and a self-signed leaf for the same names as the first. PEM in
// memory, and as files for tools that read files. The CA can also be one kept from an earlier
// run (the demonstration archive's), its leaves signed anew, for one more name as well.
//
// Immutable once made; share it between threads freely.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  TestCa();
  // Signs the leaves with `authority` (a CA's certificate and key, as `authority()` gave them)
  // instead of a new CA, and names `host_name` in the first leaf too when it is not empty. A
  // certificate or key that cannot be read throws std::runtime_error.
  TestCa(const CertAndKey& authority, const std::string& host_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& ca_pem() const { return ca_.cert_pem; }
  // The CA's certificate and key, valid ten years from its making.
  const CertAndKey& authority() const { return ca_; }
  // Signed by the CA for "archive.test", "localhost" (and the host name given) and 127.0.0.1.
  const CertAndKey& server() const { return server_; }
  // Signed by the CA for "other.test" only.
  const CertAndKey& other_name() const { return other_; }
  // Not signed by the CA; for "archive.test", "localhost" and 127.0.0.1.
  const CertAndKey& self_signed() const { return self_signed_; }

  // The CA certificate and the server's certificate and key as files in a folder of their own,
  // removed with the object.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path server_cert_file() const { return dir_ / "server.pem"; }
  std::filesystem::path server_key_file() const { return dir_ / "server-key.pem"; }

 private:
  void keep(CertAndKey server, CertAndKey other, CertAndKey self_signed);

  CertAndKey ca_;
  CertAndKey server_;
  CertAndKey other_;
  CertAndKey self_signed_;
  std::filesystem::path dir_;
};

// One CA for a whole test program, made on first use and removed, files and all, when the
// program exits.
const TestCa& shared_test_ca();

}  // namespace test_support
