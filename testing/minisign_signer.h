// Minisign keys and signatures made at test time, two ways:
// - `MinisignTool`, the system's minisign program in a scratch folder: a key pair without a
//   password, and signatures in either form with a trusted comment of the test's choosing, so the
//   reader is checked against a signer that is not ours;
// - `MinisignKey`, a small signer of our own over OpenSSL, for what that program will not make
//   (a chosen key id, signatures edited after signing) and for runs that sign thousands of texts.
// Neither is shared between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/posix_test_support.h"
#include "platform/minisign/minisign.h"

struct evp_pkey_st;

namespace test_support {

// The text of a signature file, and its standard Base64 (the form the update site serves).
std::string signature_file(const platform::minisign::Signature& signature,
                           std::string_view untrusted_comment = "signature from a test key");
std::string signature_base64(const platform::minisign::Signature& signature);

class MinisignKey {
 public:
  // A fresh Ed25519 key; the key id is random unless given.
  explicit MinisignKey(std::optional<platform::minisign::KeyId> key_id = std::nullopt);
  ~MinisignKey();
  MinisignKey(MinisignKey&&) noexcept;
  MinisignKey& operator=(MinisignKey&&) noexcept;

  const platform::minisign::PublicKey& public_key() const { return public_key_; }
  // The public-key file, and its standard Base64 (the configured key text).
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // Signs `message`, pre-hashed unless `legacy`, with a global signature over the trusted
  // comment.
  platform::minisign::Signature sign(std::string_view message, std::string_view trusted_comment,
                                     bool legacy = false) const;
  // A signature text (Base64 of the file) for `message`.
  std::string sign_text(std::string_view message, std::string_view trusted_comment,
                        bool legacy = false) const;

 private:
  platform::minisign::SignatureBytes ed25519(std::string_view message) const;

  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  std::unique_ptr<evp_pkey_st, Free> key_;
  platform::minisign::PublicKey public_key_;
};

// The minisign program, with a key pair of its own made at construction.
class MinisignTool {
 public:
  MinisignTool();

  // The public-key file as the program wrote it, and its standard Base64.
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // The signature file the program writes for `message`: pre-hashed (its default) or legacy, with
  // its own trusted comment unless one is given.
  std::string sign_file(std::string_view message,
                        std::optional<std::string> trusted_comment = std::nullopt,
                        bool legacy = false) const;
  std::string sign_text(std::string_view message,
                        std::optional<std::string> trusted_comment = std::nullopt,
                        bool legacy = false) const;

 private:
  platform::std_fs::test::ScratchDir dir_;
};

}  // namespace test_support
