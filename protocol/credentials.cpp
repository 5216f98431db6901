#include "protocol/credentials.h"

#include <string_view>
#include <utility>

#include "protocol/json_pretty.h"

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
  std::string out = "{";
  append_member(out, "server_url", server_url);
  out += ',';
  append_member(out, "account_email", account_email);
  out += ',';
  append_member(out, "device_id", device_id);
  out += ',';
  append_member(out, "refresh_token", refresh_token);
  out += ',';
  if (access_token) {
    append_member(out, "access_token", *access_token);
  } else {
    json_pretty::append_string(out, "access_token");
    out += ":null";
  }
  out += '}';
  return out;
}

std::optional<StoredCredentials> MemoryCredentialStore::load() {
  const std::lock_guard lock(session_mutex_);
  return session_;
}

void MemoryCredentialStore::save(const StoredCredentials& session) {
  StoredCredentials copy = session;
  const std::lock_guard lock(session_mutex_);
  session_ = std::move(copy);
}

void MemoryCredentialStore::delete_() {
  std::optional<StoredCredentials> dropped;
  {
    const std::lock_guard lock(session_mutex_);
    dropped.swap(session_);
  }
}

}  // namespace protocol
