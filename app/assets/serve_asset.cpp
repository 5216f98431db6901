#include "app/assets/serve_asset.h"

#include <brotli/decode.h>

namespace app::assets {

namespace {

// Decodes exactly `size` bytes; false for a stream that is broken, longer or shorter. A table
// entry that does not decode is a build fault, answered as a server error rather than a crash.
bool decompress(const AssetEntry& entry, std::string& out) {
  out.assign(entry.original_size, '\0');
  // The decoder wants a writable pointer even for zero bytes.
  std::uint8_t empty = 0;
  auto* next_out = out.empty() ? &empty : reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t available_out = out.size();
  const std::uint8_t* next_in = entry.stored.data();
  std::size_t available_in = entry.stored.size();
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  const auto result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
  // Room left over, or output still pending once the buffer is full, means the size is wrong.
  const bool whole = result == BROTLI_DECODER_RESULT_SUCCESS && available_out == 0 &&
                     available_in == 0 && !BrotliDecoderHasMoreOutput(state);
  BrotliDecoderDestroyInstance(state);
  return whole;
}

}  // namespace

std::string content_security_policy(const FrontEndAssets& assets, std::string_view page) {
  std::string policy =
      "default-src 'self'; img-src 'self' data:; connect-src 'self'; script-src 'self'";
  for (const auto hash : assets.script_hashes) {
    policy += ' ';
    policy += hash;
  }
  for (const auto& hashes : assets.page_hashes) {
    if (hashes.page != page) continue;
    for (const auto hash : hashes.hashes) {
      policy += ' ';
      policy += hash;
    }
  }
  return policy;
}

AssetResponse serve_asset(const FrontEndAssets& assets, std::string_view path) {
  AssetResponse response;
  const AssetEntry* entry = assets.find(path);
  if (entry == nullptr) {
    response.status = 404;
    return response;
  }
  if (!decompress(*entry, response.body)) {
    response.body.clear();
    response.status = 500;
    return response;
  }
  response.status = 200;
  response.content_type = entry->content_type;
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  for (const auto& page : assets.page_hashes) {
    if (page.page == path) {
      response.headers.emplace_back("Content-Security-Policy",
                                    content_security_policy(assets, path));
    }
  }
  return response;
}

AssetResponse serve_asset(std::string_view path) { return serve_asset(front_end_assets(), path); }

}  // namespace app::assets
