/*
 * Keeps one session in two places, a cache and a keychain entry, and lets tests drive them apart.
 * Saves and deletes update the cache at once, and reads go to the keychain entry only while the
 * cache knows nothing or when read_keychain is called directly.
 */
#include "testing/fake_credential_store.h"

namespace test_support {

using protocol::StoredCredentials;

// The cache starts out unknown, so the first load_cached goes to the keychain entry and counts as
// a keychain read.
FakeCredentialStore::FakeCredentialStore(StoredCredentials session) : keychain_(session) {}

// A failed keychain read comes back as no session; callers that must tell the two apart use
// load_cached.
std::optional<StoredCredentials> FakeCredentialStore::load() {
  auto loaded = load_cached();
  return loaded ? *loaded : std::nullopt;
}

void FakeCredentialStore::save(const StoredCredentials& session) {
  const std::lock_guard lock(store_mutex_);
  ++saves_;
  cache_ = session;
  memory_only_ = saves_stay_in_memory_;
  if (!saves_stay_in_memory_) {
    keychain_ = session;
    ++keychain_writes_;
  }
}

void FakeCredentialStore::delete_() {
  const std::lock_guard lock(store_mutex_);
  ++deletes_;
  // Records that there is no session, which differs from an unknown cache: load_cached now answers
  // none without reading the keychain.
  cache_ = std::optional<StoredCredentials>();
  keychain_.reset();
  memory_only_ = false;
}

bool FakeCredentialStore::memory_only() {
  const std::lock_guard lock(store_mutex_);
  return memory_only_;
}

std::expected<std::optional<StoredCredentials>, std::string> FakeCredentialStore::load_cached() {
  {
    const std::lock_guard lock(store_mutex_);
    if (cache_) return *cache_;
  }
  // The lock is released first because read_keychain takes the same non-recursive mutex.
  return read_keychain();
}

std::expected<std::optional<StoredCredentials>, std::string> FakeCredentialStore::read_keychain() {
  const std::lock_guard lock(store_mutex_);
  ++keychain_reads_;
  // A failed read is counted but leaves the cache as it was.
  if (read_failure_) return std::unexpected(*read_failure_);
  cache_ = keychain_;
  return keychain_;
}

void FakeCredentialStore::set_keychain_read_failure(std::optional<std::string> text) {
  const std::lock_guard lock(store_mutex_);
  read_failure_ = std::move(text);
}

void FakeCredentialStore::set_saves_stay_in_memory(bool on) {
  const std::lock_guard lock(store_mutex_);
  saves_stay_in_memory_ = on;
}

void FakeCredentialStore::write_keychain_as_other_process(
    std::optional<StoredCredentials> session) {
  const std::lock_guard lock(store_mutex_);
  // Not counted in keychain_writes_, which covers this store's own saves.
  keychain_ = std::move(session);
}

std::optional<StoredCredentials> FakeCredentialStore::keychain_entry() const {
  const std::lock_guard lock(store_mutex_);
  return keychain_;
}

std::size_t FakeCredentialStore::saves() const {
  const std::lock_guard lock(store_mutex_);
  return saves_;
}

std::size_t FakeCredentialStore::keychain_writes() const {
  const std::lock_guard lock(store_mutex_);
  return keychain_writes_;
}

std::size_t FakeCredentialStore::deletes() const {
  const std::lock_guard lock(store_mutex_);
  return deletes_;
}

std::size_t FakeCredentialStore::keychain_reads() const {
  const std::lock_guard lock(store_mutex_);
  return keychain_reads_;
}

}  // namespace test_support
