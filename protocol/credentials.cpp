/*
 * Turns a session into its JSON text and back, and keeps one session in memory behind a mutex. The
 * writer builds the object by hand, while reading goes through the generic record reader, so both
 * depend on the member declaration in the header.
 */
#include "protocol/credentials.h"

#include <string_view>
#include <utility>

#include "protocol/json_pretty.h"
#include "protocol/json_text/record.h"

namespace protocol {
namespace {

void append_member(std::string& out, std::string_view name, std::string_view text) {
  json_pretty::append_string(out, name);
  out += ':';
  json_pretty::append_string(out, text);
}

}  // namespace

StoredCredentials StoredCredentials::from_token_pair(std::string server_url,
                                                     std::string account_email,
                                                     const TokenPair& tokens) {
  return StoredCredentials{
      .server_url = std::move(server_url),
      .account_email = std::move(account_email),
      .device_id = tokens.device_id,
      .refresh_token = tokens.refresh_token,
      .access_token = tokens.access_token,
  };
}

std::string StoredCredentials::to_json() const {
  // The indexes below follow the declaration order; a member added or moved there must be matched
  // here, or a value lands under the wrong name.
  const auto& keys = json_record::declaration_of<StoredCredentials>.keys;
  std::string out = "{";
  append_member(out, keys[0], server_url);
  out += ',';
  append_member(out, keys[1], account_email);
  out += ',';
  append_member(out, keys[2], device_id);
  out += ',';
  append_member(out, keys[3], refresh_token);
  out += ',';
  json_pretty::append_string(out, keys[4]);
  out += ':';
  // Presence decides, not content: an empty token is written as "" and only an absent one as null.
  if (access_token) {
    json_pretty::append_string(out, *access_token);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::expected<StoredCredentials, DecodeError> StoredCredentials::from_json(std::string_view text) {
  return json_text::read_body<StoredCredentials>(text);
}

std::optional<StoredCredentials> MemoryCredentialStore::load() {
  const std::lock_guard lock(session_mutex_);
  return session_;
}

void MemoryCredentialStore::save(const StoredCredentials& session) {
  // Copied before locking, so the strings are allocated outside the lock and a failed copy leaves
  // the old session in place.
  StoredCredentials copy = session;
  const std::lock_guard lock(session_mutex_);
  session_ = std::move(copy);
}

void MemoryCredentialStore::delete_() {
  // Declared outside the inner block, so the old session is destroyed after the lock is released.
  std::optional<StoredCredentials> dropped;
  {
    const std::lock_guard lock(session_mutex_);
    dropped.swap(session_);
  }
}

}  // namespace protocol
