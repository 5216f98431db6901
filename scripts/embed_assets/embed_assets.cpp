// Build step, run on the build machine and never linked into the product: turns the built page
// folder into the program's asset table. Every file is compressed on its own with Brotli at the
// highest quality (also where that makes it a few bytes longer), written as a blob that the
// generated assembler file pulls in with .incbin, and listed in a generated C++ table sorted by
// path together with the script's digest for the content-security policy.
//
//   embed_assets <built page folder> <output folder>
// writes <output folder>/front_end_assets_table.cpp, front_end_assets_blobs.S and blobs/.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "app/assets/content_type.h"
#include "platform/encoding/base64.h"
#include "platform/encoding/sha256.h"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string path;  // "/assets/index-AbCd1234.js"
  std::string bytes;
  std::string stored;
  std::string content_type;
  std::string blob;  // file name under blobs/
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path.string());
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("Brotli could not compress a file");
  }
  out.resize(size);
  return out;
}

// The digest goes by what the program will serve, so the stored form is decoded again here.
std::string decompress(const std::string& stored, std::size_t size) {
  std::string out(size, '\0');
  std::size_t written = size;
  std::uint8_t empty = 0;
  auto* target = size == 0 ? &empty : reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()),
                              &written, target) != BROTLI_DECODER_RESULT_SUCCESS ||
      written != size) {
    fail("a compressed file does not decode to itself");
  }
  return out;
}

bool plain_path(const std::string& path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '-' || c == '_';
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: embed_assets <built page folder> <output folder>");
  const fs::path dist = fs::absolute(argv[1]);
  const fs::path out = fs::absolute(argv[2]);
  if (!fs::is_directory(dist)) fail(dist.string() + " is not a folder");
  if (out.string().find_first_of("\"\\\n") != std::string::npos) {
    fail("the output folder's path must not hold quotes, backslashes or line breaks");
  }
  // Blobs are named by their content: the ones of an earlier page go, so none lingers.
  fs::remove_all(out / "blobs");
  fs::create_directories(out / "blobs");

  std::vector<Asset> assets;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (item.is_directory()) continue;
    if (!item.is_regular_file()) fail(item.path().string() + " is not a regular file");
    Asset asset;
    asset.path = "/" + fs::relative(item.path(), dist).generic_string();
    if (!plain_path(asset.path)) fail(asset.path + ": only letters, digits, '.', '-' and '_'");
    const auto type = app::assets::content_type_for(asset.path);
    if (!type) fail(asset.path + ": no content type for this kind of file");
    asset.content_type = std::string(*type);
    asset.bytes = read_file(item.path());
    asset.stored = compress(asset.bytes);
    asset.blob = platform::sha256_hex(asset.stored).substr(0, 24) + ".br";
    assets.push_back(std::move(asset));
  }
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  if (std::none_of(assets.begin(), assets.end(),
                   [](const Asset& a) { return a.path == "/index.html"; })) {
    fail("the built page has no /index.html");
  }

  std::vector<const Asset*> scripts;
  for (const auto& asset : assets) {
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".js"))
      scripts.push_back(&asset);
  }
  if (scripts.size() != 1) fail("the built page must hold exactly one script");
  const auto digest =
      platform::sha256_bytes(decompress(scripts[0]->stored, scripts[0]->bytes.size()));
  const std::string script_hash =
      "'sha256-" + platform::base64_encode(std::span<const std::uint8_t>(digest)) + "'";

  std::ostringstream blobs;
  blobs << "/* Generated by scripts/embed_assets from the built page; do not edit. */\n"
        << "  .section .rodata\n";
  std::ostringstream table;
  table << "// Generated by scripts/embed_assets from the built page; do not edit.\n"
        << "#include <cstdint>\n#include <string_view>\n\n"
        << "#include \"app/assets/front_end_assets.h\"\n\nextern \"C\" {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& asset = assets[i];
    write_file(out / "blobs" / asset.blob, asset.stored);
    blobs << "  .balign 16\n  .globl velucarta_asset_" << i << "\n  .hidden velucarta_asset_" << i
          << "\nvelucarta_asset_" << i << ":\n  .incbin \"" << (out / "blobs" / asset.blob).string()
          << "\"\n";
    table << "extern const std::uint8_t velucarta_asset_" << i << "[];\n";
  }
  blobs << "  .section .note.GNU-stack,\"\",@progbits\n";
  table << "}\n\nnamespace app::assets {\n\nnamespace {\n\nconst AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& asset = assets[i];
    table << "    {\"" << asset.path << "\", {velucarta_asset_" << i << ", " << asset.stored.size()
          << "}, " << asset.bytes.size() << ", \"" << asset.content_type << "\"},\n";
  }
  table << "};\n\nconst std::string_view kScriptHashes[] = {\"" << script_hash << "\"};\n\n"
        << "const PageHashes kPageHashes[] = {{\"/index.html\", {}}};\n\n"
        << "const FrontEndAssets kAssets{kEntries, kScriptHashes, kPageHashes};\n\n"
        << "}  // namespace\n\n"
        << "const FrontEndAssets& front_end_assets() { return kAssets; }\n\n"
        << "}  // namespace app::assets\n";

  write_file(out / "front_end_assets_blobs.S", blobs.str());
  write_file(out / "front_end_assets_table.cpp", table.str());
  return 0;
}
