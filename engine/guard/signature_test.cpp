/*
 * Runs signature_check over one table of names and head bytes and expects Match, Mismatch or
 * Unknown for each row. Heads are written as strings and turned into bytes just before the call.
 * Many rows sit on an edge: a signature one byte short, the last offset at which a marker still
 * counts, or an extension in capitals.
 */
#include "engine/guard/signature.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {
namespace guard_signature_test {

using namespace std::string_literals;

// Copies by length, so NUL bytes survive, and each char becomes an unsigned byte: "\xD0" arrives
// as 208 whether or not char is signed.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

const std::string kOle2 = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;
// The s suffix keeps the literal's full length; built from a plain C string, this one would end at
// its leading NUL and be empty.
const std::string kBinary = "\x00\x01\x02\x03\x04\x05\x06\x07"s;

TEST(SignatureCheck, Table) {
  struct Case {
    std::string name;
    std::string head;
    SignatureCheck expected;
  };
  using enum SignatureCheck;
  // In the mp4 and heic rows the literal is split after "\x18" because a hex escape takes in every
  // hex digit that follows, and the "f" of "ftyp" is one. The PDF row with 1023 spaces starts its
  // marker at offset 1023 and ends it past byte 1024, so the limit binds where the marker starts,
  // not where it ends.
  const std::vector<Case> cases = {
      // Office Open XML: zip or OLE2
      {"a.docx", "PK\x03\x04rest"s, Match},
      {"a.XLSX", "PK\x05\x06"s, Match},
      {"a.pptx", "PK\x07\x08"s, Match},
      {"a.vsdx", kOle2 + "x", Match},
      {"a.docx", "PK\x03"s, Mismatch},  // shorter than the signature
      {"a.docx", kBinary, Mismatch},
      // zip only
      {"a.odt", "PK\x03\x04"s, Match},
      {"a.zip", kOle2, Mismatch},
      {"a.epub", ""s, Mismatch},
      // the old Office formats: OLE2, RTF or text
      {"report.doc", kOle2, Match},
      {"report.doc", "{\\rtf1 hello"s, Match},
      {"report.doc", "plain text\r\n\twith\fcontrols"s, Match},
      {"report.doc", "text\x01then a control"s, Mismatch},
      {"report.doc", ""s, Mismatch},
      {"a.msg", std::string(512, 'a') + "\x01"s, Match},  // only the first 512 bytes count
      {"a.msg", std::string(511, 'a') + "\x01"s, Mismatch},
      // rtf
      {"a.rtf", "{\\rtf1"s, Match},
      {"a.rtf", "{\\rt"s, Mismatch},
      {"a.rtf", kOle2, Mismatch},
      // pdf: the marker may start anywhere in the first 1024 bytes
      {"a.pdf", "%PDF-1.7"s, Match},
      {"a.pdf", std::string(1023, ' ') + "%PDF-"s, Match},
      {"a.pdf", std::string(1024, ' ') + "%PDF-"s, Mismatch},
      {"a.pdf", "%PDF"s, Mismatch},
      // images, sound, video and archives
      {"a.png", "\x89PNG\r\n\x1A\n"s, Match},
      {"a.png", "\x89PNG\r\n\x1A"s, Mismatch},
      {"photo.JPG", "\xFF\xD8\xFF\xE0"s, Match},
      {"a.jpeg", "\xFF\xD8\x00"s, Mismatch},
      {"a.gif", "GIF87a"s, Match},
      {"a.gif", "GIF89a"s, Match},
      {"a.gif", "GIF88a"s, Mismatch},
      {"a.bmp", "BM"s, Match},
      {"a.tif", "II*\x00"s, Match},
      {"a.tiff", "MM\x00*"s, Match},
      {"a.tiff", "MM*\x00"s, Mismatch},
      {"a.wav", "RIFF"s, Match},
      {"a.webp", "RIFX"s, Mismatch},
      {"a.mp4",
       "\x00\x00\x00\x18"
       "ftypisom"s,
       Match},
      {"a.heic",
       "\x00\x00\x00\x18"
       "ftyp"s,
       Match},
      {"a.mov", "ftyp\x00\x00\x00\x18"s, Mismatch},
      {"a.rar", "Rar!\x1A\x07\x00"s, Match},
      {"a.7z", "7z\xBC\xAF\x27\x1C"s, Match},
      {"a.gz", "\x1F\x8B"s, Match},
      {"a.tgz", "\x1F\x8C"s, Mismatch},
      // no fixed signature, or no extension: never a mismatch
      {"a.bin", kBinary, Unknown},
      {"a.txt", kBinary, Unknown},
      {"a.locked", kBinary, Unknown},
      {"docx", kBinary, Unknown},
      {".docx", kBinary, Unknown},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(signature_check(c.name, bytes(c.head)), c.expected) << c.name;
  }
}

}  // namespace guard_signature_test
}  // namespace
}  // namespace engine
