// The upload guard's tests on file names: which extensions an encryptor leaves behind, which
// formats normally hold low-entropy content (so a jump to high entropy says something), and
// which are plain text. Every test takes the extension after the name's last "." (none when
// there is no ".", or the last "." is the name's first or last character), lower-cased with the
// project's one Unicode mapping, and compares whole texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Extensions that known encryptors give their output.
inline constexpr std::array<std::string_view, 31> kRansomwareExtensions = {
    "locked", "encrypted", "crypt",  "crypted", "crypto", "enc",    "locky",    "cerber",
    "zepto",  "odin",      "wncry",  "wcry",    "wnry",   "crab",   "ryk",      "ryuk",
    "conti",  "lockbit",   "phobos", "djvu",    "cry",    "kraken", "darkness", "nochance",
    "vvv",    "ccc",       "zzz",    "ecc",     "exx",    "ezz",    "ransom"};

// Real formats whose extensions would otherwise look made up (long, or letters mixed with
// digits).
inline constexpr std::array<std::string_view, 62> kKnownLongExtensions = {
    "sqlite3", "torrent", "download", "numbers", "keynote",    "indd",     "sketch", "p7m",
    "xlsx",    "docx",    "pptx",     "dotx",    "xltx",       "potx",     "xlsm",   "docm",
    "pptm",    "mp3",     "mp4",      "m4a",     "m4v",        "h264",     "h265",   "x264",
    "3gp",     "3g2",     "7z",       "gz2",     "bz2",        "mp2",      "ac3",    "aac3",
    "jp2",     "j2k",     "webm",     "heic",    "heif",       "avif",     "flac",   "opus",
    "json",    "yaml",    "html",     "xhtml",   "properties", "markdown", "ipynb",  "gpkg",
    "geojson", "dwg",     "dxf",      "pdfa",    "eml",        "msg",      "ics",    "vcf",
    "epub",    "mobi",    "azw3",     "woff2",   "class",      "jsonl"};

inline constexpr std::array<std::string_view, 40> kTextExtensions = {
    "txt", "csv", "tsv", "log", "md",  "json", "xml",  "html", "htm", "css",
    "js",  "ts",  "sql", "ini", "cfg", "conf", "yaml", "yml",  "rtf", "svg",
    "eml", "vcf", "ics", "tex", "bat", "cmd",  "ps1",  "sh",   "py",  "java",
    "c",   "h",   "cpp", "cs",  "php", "rb",   "go",   "rs",   "srt", "nfo"};

// With the text extensions, the formats whose entropy the guard watches.
inline constexpr std::array<std::string_view, 19> kLowEntropyBinaryExtensions = {
    "db",  "doc", "dot", "xls", "xlt", "ppt", "pot", "pps",  "msg",   "vsd",
    "pub", "mdb", "bmp", "wav", "tif", "psd", "dbf", "tiff", "sqlite"};

// The lower-cased extension of `name`, or none.
std::optional<std::string> lower_extension(std::string_view name);

// An extension an encryptor would leave: a known one, or (unless it is a known long format) one
// of 12 or more characters, or an ASCII one of 5 or more with at least a letter and a digit.
bool suspicious_extension(std::string_view name);
// `new_name` has a suspicious extension that it did not have before: there was no old name, or
// it had no extension, or another one.
bool renamed_to_suspicious(std::optional<std::string_view> old_name, std::string_view new_name);
// The name's format is one whose entropy the guard watches.
bool low_entropy_format(std::string_view name);
// The name's extension is a plain-text one.
bool text_format(std::string_view name);

}  // namespace engine
