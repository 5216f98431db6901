#include "protocol/content_digest.h"

namespace protocol {
namespace {

constexpr std::size_t kShortDigestChars = 12;

}  // namespace

std::string short_digest(std::string_view digest) {
  // A digest is ASCII, so characters are bytes; any other text is cut on a character boundary
  // all the same, so a log line never receives half a character.
  std::size_t end = 0;
  for (std::size_t chars = 0; chars < kShortDigestChars && end < digest.size(); ++chars) {
    ++end;
    while (end < digest.size() && (static_cast<unsigned char>(digest[end]) & 0xC0) == 0x80) ++end;
  }
  std::string out = "sha256:";
  out.append(digest.substr(0, end));
  return out;
}

}  // namespace protocol
