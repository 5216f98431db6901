/*
 * Makes minisign keys and signatures in two ways that end in the same text format. MinisignKey
 * generates an Ed25519 key through OpenSSL, fills a Signature structure in sign, and leaves the
 * layout to signature_file, so a test can alter the structure between the two steps. MinisignTool
 * runs the minisign program on files in its scratch folder and reads back what it wrote. The
 * `_base64` and sign_text forms wrap the whole file text in one more Base64 layer. A step that
 * cannot be carried out fails a CHECK instead of returning an error.
 */
#include "testing/minisign_signer.h"

#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/check.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/random.h"

// Handed to posix_spawnp, so the child runs with the test's own environment.
extern char** environ;

namespace test_support {
namespace mm = platform::minisign;
namespace {

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string read_tool_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  CHECK(in.good(), "a file the minisign program wrote can be read");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_tool_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  CHECK(out.good(), "a file for the minisign program can be written");
}

// Runs the minisign program with `args`, its output discarded; it must succeed.
void run_minisign(std::vector<std::string> args) {
  // The program name goes in as argv[0] before any pointer is taken: argv points into the strings
  // of `args`, and a later insertion could move them.
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is empty too, so a prompt from the program meets end of file instead of holding
  // up the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Searches PATH for the program, and reports failure through its return value, not errno.
  const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  CHECK(spawned == 0, "the minisign program runs (scripts/install-deps installs it)");
  int status = 0;
  CHECK(::waitpid(pid, &status, 0) == pid, "the minisign program is waited for");
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the minisign program succeeds");
}

}  // namespace

std::string signature_file(const mm::Signature& signature, std::string_view untrusted_comment) {
  // The encoded line is the algorithm mark, the key id and the signature, in that order. The mark
  // tells a reader whether the signature covers the message or its digest, so it follows
  // `prehashed`.
  std::vector<std::uint8_t> line(
      signature.prehashed ? mm::kAlgorithmPrehashed.begin() : mm::kAlgorithmEd25519.begin(),
      signature.prehashed ? mm::kAlgorithmPrehashed.end() : mm::kAlgorithmEd25519.end());
  line.insert(line.end(), signature.key_id.begin(), signature.key_id.end());
  line.insert(line.end(), signature.signature.begin(), signature.signature.end());
  return fmt::format("{}{}\n{}\n{}{}\n{}\n", mm::kUntrustedCommentPrefix, untrusted_comment,
                     platform::base64_encode(line), mm::kTrustedCommentPrefix,
                     signature.trusted_comment,
                     platform::base64_encode(signature.global_signature));
}

std::string signature_base64(const mm::Signature& signature) {
  return platform::base64_encode(signature_file(signature));
}

void MinisignKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

MinisignKey::MinisignKey(std::optional<mm::KeyId> key_id) {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  CHECK(context != nullptr && EVP_PKEY_keygen_init(context) == 1 &&
            EVP_PKEY_keygen(context, &key) == 1,
        "an Ed25519 key can be made");
  EVP_PKEY_CTX_free(context);
  // key_ owns the key from here on; `key` stays usable below as a plain pointer.
  key_.reset(key);
  // `size` goes in as the buffer's capacity and comes back as the length written, hence the
  // comparison after the call.
  std::size_t size = public_key_.key.size();
  CHECK(EVP_PKEY_get_raw_public_key(key, public_key_.key.data(), &size) == 1 &&
        size == public_key_.key.size());
  if (key_id) {
    public_key_.key_id = *key_id;
  } else {
    auto random = platform::random_bytes(public_key_.key_id.size());
    CHECK(random.has_value(), "the system random generator answers");
    std::copy(random->begin(), random->end(), public_key_.key_id.begin());
  }
}

MinisignKey::~MinisignKey() = default;
// Moving hands over the private key, so the moved-from object can no longer sign.
MinisignKey::MinisignKey(MinisignKey&&) noexcept = default;
MinisignKey& MinisignKey::operator=(MinisignKey&&) noexcept = default;

std::string MinisignKey::public_key_file() const {
  std::vector<std::uint8_t> line(mm::kAlgorithmEd25519.begin(), mm::kAlgorithmEd25519.end());
  line.insert(line.end(), public_key_.key_id.begin(), public_key_.key_id.end());
  line.insert(line.end(), public_key_.key.begin(), public_key_.key.end());
  return fmt::format("{}minisign public key of a test\n{}\n", mm::kUntrustedCommentPrefix,
                     platform::base64_encode(line));
}

std::string MinisignKey::public_key_base64() const {
  return platform::base64_encode(public_key_file());
}

// No digest is named because Ed25519 hashes internally; OpenSSL signs it in one call over the
// whole message, not by updates.
mm::SignatureBytes MinisignKey::ed25519(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  mm::SignatureBytes out{};
  std::size_t size = out.size();
  CHECK(context != nullptr &&
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
            EVP_DigestSign(context, out.data(), &size,
                           reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) == 1 &&
            size == out.size(),
        "Ed25519 signs");
  EVP_MD_CTX_free(context);
  return out;
}

mm::Signature MinisignKey::sign(std::string_view message, std::string_view trusted_comment,
                                bool legacy) const {
  mm::Signature signature;
  signature.prehashed = !legacy;
  signature.key_id = public_key_.key_id;
  // The pre-hashed form signs the 64 bytes of the BLAKE2b-512 digest, the legacy form the message
  // itself.
  signature.signature = legacy ? ed25519(message) : ed25519(as_text(mm::blake2b512(message)));
  signature.trusted_comment = std::string(trusted_comment);
  // Covers the raw signature bytes followed by the trusted comment, so changing either one
  // afterwards breaks the global signature.
  signature.global_signature = ed25519(as_text(signature.signature) + signature.trusted_comment);
  return signature;
}

std::string MinisignKey::sign_text(std::string_view message, std::string_view trusted_comment,
                                   bool legacy) const {
  return signature_base64(sign(message, trusted_comment, legacy));
}

MinisignTool::MinisignTool() {
  // -G makes the key pair and -W leaves the secret key without a password, so signing later asks
  // for nothing.
  run_minisign({"-G", "-W", "-p", dir_ / "key.pub", "-s", dir_ / "key.sec"});
}

std::string MinisignTool::public_key_file() const { return read_tool_file(dir_ / "key.pub"); }

std::string MinisignTool::public_key_base64() const {
  return platform::base64_encode(public_key_file());
}

std::string MinisignTool::sign_file(std::string_view message,
                                    std::optional<std::string> trusted_comment, bool legacy) const {
  // The message and its signature use fixed names in the scratch folder, so each call overwrites
  // the files of the one before.
  write_tool_file(dir_ / "message", message);
  std::vector<std::string> args{
      "-S", "-s", dir_ / "key.sec", "-m", dir_ / "message", "-x", dir_ / "message.sig"};
  if (legacy) args.push_back("-l");
  // Without -t the program writes a trusted comment of its own.
  if (trusted_comment) {
    args.push_back("-t");
    args.push_back(*trusted_comment);
  }
  run_minisign(std::move(args));
  return read_tool_file(dir_ / "message.sig");
}

std::string MinisignTool::sign_text(std::string_view message,
                                    std::optional<std::string> trusted_comment, bool legacy) const {
  return platform::base64_encode(sign_file(message, std::move(trusted_comment), legacy));
}

}  // namespace test_support
