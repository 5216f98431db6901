/*
 * Tells whether the first bytes of a file fit the format its extension claims. The lower-cased
 * extension selects one row of a constant table, and that row's rule is then applied to the head:
 * a fixed prefix, a marker at or near the start, or a test for plain text. A name without a table
 * row gets Unknown rather than Mismatch, so callers can tell "nothing to compare" from "signature
 * missing".
 */
#include "engine/guard/signature.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "engine/guard/guard_names.h"

namespace engine {
namespace {

using namespace std::string_view_literals;

enum class Rule : std::uint8_t {
  Prefix,        // begins with one of the magics
  LegacyOffice,  // OLE2, RTF or text
  PdfMarker,     // "%PDF-" starts within the first 1024 bytes
  Ftyp,          // "ftyp" at bytes 4 to 7
};

constexpr std::string_view kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv;
constexpr std::string_view kRtf = "{\\rtf"sv;
constexpr std::array<std::string_view, 3> kZip = {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv};
// Office stores a password-protected Open XML document in an OLE2 container, so a legitimate docx
// can begin either way.
constexpr std::array<std::string_view, 4> kZipOrOle2 = {kZip[0], kZip[1], kZip[2], kOle2};
constexpr std::array<std::string_view, 1> kRtfOnly = {kRtf};
constexpr std::array<std::string_view, 1> kPng = {"\x89PNG\r\n\x1A\n"sv};
constexpr std::array<std::string_view, 1> kJpeg = {"\xFF\xD8\xFF"sv};
constexpr std::array<std::string_view, 2> kGif = {"GIF87a"sv, "GIF89a"sv};
constexpr std::array<std::string_view, 1> kBmp = {"BM"sv};
// The sv suffix keeps the zero bytes. Built from a plain C string, the first view would end after
// three characters and the second after two.
constexpr std::array<std::string_view, 2> kTiff = {"II*\x00"sv, "MM\x00*"sv};
// Only the container's mark is compared, so wav, avi and webp heads all match one another's
// extensions.
constexpr std::array<std::string_view, 1> kRiff = {"RIFF"sv};
constexpr std::array<std::string_view, 1> kRar = {"Rar!\x1A\x07"sv};
constexpr std::array<std::string_view, 1> k7z = {"7z\xBC\xAF\x27\x1C"sv};
constexpr std::array<std::string_view, 1> kGzip = {"\x1F\x8B"sv};

constexpr std::array<std::string_view, 17> kOpenXml = {
    "docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm", "xlam",
    "pptx", "pptm", "potx", "potm", "ppsx", "ppsm", "ppam", "vsdx"};
constexpr std::array<std::string_view, 12> kZipFormats = {
    "epub", "odt", "ott", "ods", "ots", "odp", "otp", "odg", "otg", "zip", "jar", "apk"};
constexpr std::array<std::string_view, 8> kLegacyOffice = {"doc", "dot", "xls", "xlt",
                                                           "ppt", "pot", "pps", "msg"};
constexpr std::array<std::string_view, 1> kRtfExt = {"rtf"};
constexpr std::array<std::string_view, 1> kPdfExt = {"pdf"};
constexpr std::array<std::string_view, 1> kPngExt = {"png"};
constexpr std::array<std::string_view, 2> kJpegExt = {"jpg", "jpeg"};
constexpr std::array<std::string_view, 1> kGifExt = {"gif"};
constexpr std::array<std::string_view, 1> kBmpExt = {"bmp"};
constexpr std::array<std::string_view, 2> kTiffExt = {"tif", "tiff"};
constexpr std::array<std::string_view, 3> kRiffExt = {"wav", "avi", "webp"};
constexpr std::array<std::string_view, 6> kFtypExt = {"mp4", "m4a", "m4v", "mov", "3gp", "heic"};
constexpr std::array<std::string_view, 1> kRarExt = {"rar"};
constexpr std::array<std::string_view, 1> k7zExt = {"7z"};
constexpr std::array<std::string_view, 2> kGzipExt = {"gz", "tgz"};

// The spans only point at the constant arrays above, which live as long as the program. `magics`
// is read for Rule::Prefix alone; a Prefix row that left it empty could never match.
struct Signature {
  std::span<const std::string_view> extensions;
  Rule rule = Rule::Prefix;
  std::span<const std::string_view> magics;
};

// Extensions must be lower case, and each belongs in one row only: the search stops at the first
// row that lists it, so a second would never be reached.
constexpr std::array<Signature, 15> kSignatures = {{
    {kOpenXml, Rule::Prefix, kZipOrOle2},
    {kZipFormats, Rule::Prefix, kZip},
    {kLegacyOffice, Rule::LegacyOffice, {}},
    {kRtfExt, Rule::Prefix, kRtfOnly},
    {kPdfExt, Rule::PdfMarker, {}},
    {kPngExt, Rule::Prefix, kPng},
    {kJpegExt, Rule::Prefix, kJpeg},
    {kGifExt, Rule::Prefix, kGif},
    {kBmpExt, Rule::Prefix, kBmp},
    {kTiffExt, Rule::Prefix, kTiff},
    {kRiffExt, Rule::Prefix, kRiff},
    {kFtypExt, Rule::Ftyp, {}},
    {kRarExt, Rule::Prefix, kRar},
    {k7zExt, Rule::Prefix, k7z},
    {kGzipExt, Rule::Prefix, kGzip},
}};

// A view of the same bytes without a copy, valid only as long as `bytes` is.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A head shorter than a magic does not start with it, so an empty or cut-off head is no match.
bool starts_with_any(std::string_view head, std::span<const std::string_view> magics) {
  return std::any_of(magics.begin(), magics.end(),
                     [&](std::string_view magic) { return head.starts_with(magic); });
}

// No control byte but tab, line feed, form feed and carriage return in the first 512 bytes.
bool looks_like_text(std::string_view head) {
  // Otherwise none_of would accept an empty head as text.
  if (head.empty()) return false;
  const std::string_view window = head.substr(0, 512);
  return std::none_of(window.begin(), window.end(), [](char c) {
    // Where char is signed, bytes from 0x80 on would be negative and count as control bytes,
    // turning accented text away.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && byte != 0x09 && byte != 0x0A && byte != 0x0C && byte != 0x0D;
  });
}

bool matches(const Signature& signature, std::string_view head) {
  switch (signature.rule) {
    case Rule::Prefix:
      return starts_with_any(head, signature.magics);
    case Rule::LegacyOffice:
      // Text is accepted too, so a .doc holding plain text or markup is no mismatch.
      return head.starts_with(kOle2) || head.starts_with(kRtf) || looks_like_text(head);
    case Rule::PdfMarker: {
      const std::size_t at = head.find("%PDF-");
      // The search covers the whole head, so the position still needs its limit: a marker at 1023
      // counts, one at 1024 does not.
      return at != std::string_view::npos && at < 1024;
    }
    case Rule::Ftyp:
      // The size is tested first because substr throws when the start lies beyond the end.
      return head.size() >= 8 && head.substr(4, 4) == "ftyp";
  }
  return false;
}

}  // namespace

SignatureCheck signature_check(std::string_view name, std::span<const std::uint8_t> head) {
  const std::optional<std::string> extension = lower_extension(name);
  if (!extension) return SignatureCheck::Unknown;
  for (const Signature& signature : kSignatures) {
    if (std::find(signature.extensions.begin(), signature.extensions.end(), *extension) ==
        signature.extensions.end()) {
      continue;
    }
    // The first row found decides: "photo.JPG" becomes "jpg" and is held against the JPEG prefix
    // alone.
    return matches(signature, as_chars(head)) ? SignatureCheck::Match : SignatureCheck::Mismatch;
  }
  return SignatureCheck::Unknown;
}

}  // namespace engine
