/*
 * Normalises the server address and the e-mail, and hashes a binding into its state key. state_key
 * normalises nothing itself, so bindings must already hold normalised values.
 */
#include "service/state/identity.h"

#include "platform/encoding/sha256.h"
#include "platform/fs/rel_path.h"
#include "platform/text/unicode.h"

namespace service {

std::string normalize_server_url(std::string_view server_url) {
  // Trimming comes first, since white space after the slashes would otherwise hide them from the
  // loop.
  std::string_view text = platform::unicode::trim_white_space(server_url);
  while (text.ends_with('/')) text.remove_suffix(1);
  return platform::unicode::to_lower(text);
}

std::string normalize_email(std::string_view email) {
  return platform::unicode::to_lower(platform::unicode::trim_white_space(email));
}

std::string state_key(const state::Binding& binding) {
  std::string text = binding.server_url;
  text += '\n';
  text += binding.email;
  text += '\n';
  text += platform::display_text(binding.local_root);
  return platform::sha256_hex(text).substr(0, 16);
}

}  // namespace service
