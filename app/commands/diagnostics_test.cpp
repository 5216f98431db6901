// The report for support and the two exports, over a scratch log folder and the fake shell's
// save dialog; the masking of addresses by a table and by a seeded run over mixed texts.
#include "app/commands/diagnostics.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/bridge/start_config.h"
#include "app/core/app_state.h"
#include "app/core/product.h"
#include "app/links/links.h"
#include "app/settings/settings.h"
#include "platform/fs/posix_test_support.h"
#include "platform/system_info.h"
#include "platform/text/unicode.h"
#include "protocol/compact_json.h"
#include "service/logfile.h"
#include "testing/app/bridge_app.h"
#include "testing/app/invoke_direct.h"
#include "testing/expected_matchers.h"
#include "testing/state_file_fuzz.h"

namespace app::commands {
namespace {
namespace commands_diagnostics_test {

using shell::AnswerKind;
using test_support::DirectAnswer;
using test_support::invoke_inline;
using test_support::resolved_with;
using testing_support::IsOk;

// The closing line feed belongs to the header, so `excerpt_of` begins at the first byte of the log
// excerpt and an empty excerpt stays distinguishable from a missing header.
constexpr std::string_view kHeader = "--- Registro (ultime righe) ---\n";

// "riga {from}" to "riga {to}", each followed by a line feed but the last when `final_feed` is
// false.
std::string numbered_lines(int from, int to, bool final_feed) {
  // Numbers join the text in order with one line feed between them; with `final_feed` there is one
  // piece more than there are lines, the empty one after the last feed. (1, 2, true) gives "riga
  // 1\nriga 2\n", which `log_excerpt` counts as three pieces.
  std::string text;
  for (int i = from; i <= to; ++i) {
    text += "riga " + std::to_string(i);
    if (i < to || final_feed) text += '\n';
  }
  return text;
}

// Gives each test its own app whose log lives in a scratch folder. The helpers change one input of
// the report each (log files, settings, last link opened), and `excerpt_of` and `line_of` pick the
// matching part out of the finished text.
class DiagnosticsTest : public testing::Test {
 protected:
  // `init` gives the log its path, which `read_log()` without an argument depends on. A failure
  // here is fatal, so the test body does not run against a log without a path.
  void SetUp() override { ASSERT_THAT(service::logfile::init(logs_dir()), IsOk()); }

  std::string logs_dir() const { return world_.home / "logs"; }
  // The suffix goes after the whole file name, as in ".1" for a rotation; the empty default is the
  // current file.
  std::string log_path(std::string_view suffix = "") const {
    return logs_dir() + "/" + std::string(service::logfile::kFileName) + std::string(suffix);
  }
  // The log files, by the suffix after "velucarta.log" ("" for the current file).
  void write_logs(const std::map<std::string, std::string>& files) const {
    // Writes the files directly, not through the logger, so their bytes are exactly those given,
    // invalid UTF-8 included. Files not named in the map stay as they were: a test that goes
    // through several sets must empty the folder first.
    for (const auto& [suffix, content] : files) {
      world_.home.write("logs/" + std::string(service::logfile::kFileName) + suffix, content);
    }
  }
  // Loads before editing, so settings saved earlier in the test survive and only what `edit`
  // touches changes. The assertion ends this helper alone; the calling test goes on, marked as
  // failed.
  void save(const std::function<void(Settings&)>& edit) {
    Settings settings = Settings::load(world_.app);
    edit(settings);
    ASSERT_THAT(Settings::save(world_.app, settings), IsOk());
  }
  // Replaces the record under `last_opened_mutex`, the lock that goes with it. The time is in Unix
  // milliseconds, while the report shows the age in seconds.
  void opened(std::uint64_t at_unix_ms, std::string line) {
    std::lock_guard lock(world_.app.links().last_opened_mutex);
    world_.app.links().last_opened_record = links::LastOpened{at_unix_ms, std::move(line)};
  }
  std::vector<DirectAnswer> invoke(std::string name) {
    return invoke_inline(world_.app, std::move(name), "{}");
  }
  // What follows the log header, without the final line feed.
  static std::string excerpt_of(const std::string& text) {
    // The report adds one line feed after the excerpt, and only that one is cut. For the log
    // "uno\ndue\n" the text ends in two feeds and the result keeps the first, so a test can tell
    // whether the log itself ended in one.
    const std::size_t at = text.find(kHeader);
    if (at == std::string::npos || !text.ends_with('\n')) return "<no excerpt>";
    const std::size_t from = at + kHeader.size();
    return text.substr(from, text.size() - 1 - from);
  }
  // The line that starts with `prefix`, without its line feed.
  static std::string line_of(const std::string& text, std::string_view prefix) {
    // The first match wins. The report's own lines stand before the log excerpt, so a log line
    // with the same prefix cannot take their place.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      // On a last line without a feed `end` is npos, and the oversized length is cut by `substr`
      // to what remains.
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(prefix)) return line;
      // Without this exit `end + 1` would wrap to 0 and the search would start over without end.
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return "<no line " + std::string(prefix) + ">";
  }

  // Being in the base class, it is built before the members of a derived fixture and destroyed
  // after them.
  test_support::BridgeApp world_;
};

// Compares the whole text at once, so a line added, dropped or moved in the report fails here even
// when the tests of single lines still pass.
TEST_F(DiagnosticsTest, TheTextLineByLineWithItsAddressesMasked) {
  // The blanks around "beta" are there on purpose: the expected line below is "Canale: beta", so
  // the stored value must be trimmed before it is compared.
  save([](Settings& s) {
    s.server_url = "https://archivio.example";
    s.language = "en";
    s.proxy_mode = "manual";
    s.update_channel = " beta\t";
  });
  world_.app.state().attention.with([](std::map<std::string, ActivityEntry>& items) {
    items["a.txt"] = ActivityEntry{};
    items["b.txt"] = ActivityEntry{};
  });
  // The record's time is set relative to the world's clock. 42'500 ms earlier must read "42 s fa":
  // the age is cut to whole seconds, not rounded.
  const std::uint64_t now = world_.clock->unix_ms();
  opened(now - 42'500, "sito: https://archivio.example/drive aperto");
  write_logs({{"", "accesso di anna.rossi@example.it\nfine\n"}});

  // The version, system, machine and device name differ between builds and hosts, so they come
  // from the functions themselves; the rest is literal. The two feeds at the end are the log's own
  // and the one the report adds.
  const std::string expected = "Velucarta " + std::string(product::kVersion) +
                               "\n"
                               "Sistema: linux " +
                               platform::os_description() + " (" + platform::machine_name() +
                               ")\n"
                               "Archivio: https://archivio.example\n"
                               "Dispositivo: " +
                               bridge::device_name() +
                               "\n"
                               "Lingua: en\n"
                               "Proxy: manual\n"
                               "Canale: beta\n"
                               "Stato: null\n"
                               "File da controllare: 2\n"
                               "Ultimo link «Sul sito»: sito: https://archivio.example/drive "
                               "aperto (42 s fa)\n"
                               "\n"
                               "--- Registro (ultime righe) ---\n"
                               "accesso di a***@example.it\n"
                               "fine\n"
                               "\n";
  // This call comes before the settings are read back, because the check after it looks at what
  // building the report left in them.
  EXPECT_EQ(diagnostics_text(world_.app), expected);
  EXPECT_TRUE(Settings::load(world_.app).device_id.has_value())
      << "the device's identifier is drawn and kept, as a sign-in would";

  // The command answers the same text as a JSON string, so the expected value goes through the
  // compact writer to get its quotes and escapes.
  std::string json;
  protocol::append_compact_text(json, expected);
  EXPECT_EQ(invoke("diagnostics"), resolved_with(json));
}

// The rows share one app and run in order, so the second row adds its link to the untouched state
// of the first.
TEST_F(DiagnosticsTest, MissingValuesHaveTheirStandIns) {
  // The second row puts the record 60 seconds in the future. Subtracting the unsigned times
  // directly would wrap to a huge age; the report must show 0 s.
  const struct {
    const char* label;
    std::function<void()> state;
    std::vector<std::string> lines;
  } rows[] = {
      {"nothing stored, no service, no server",
       [] {},
       {"Archivio: -", "Lingua: system", "Proxy: system", "Canale: stable", "Stato: null",
        "File da controllare: 0", "Ultimo link «Sul sito»: -"}},
      {"a link recorded by a clock ahead of this one",
       [this] { opened(world_.clock->unix_ms() + 60'000, "sito: x aperto"); },
       {"Ultimo link «Sul sito»: sito: x aperto (0 s fa)"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    row.state();
    const std::string text = diagnostics_text(world_.app);
    for (const std::string& line : row.lines) {
      // The label up to and including its first colon finds the line, which is then compared
      // whole. A further colon, as in "sito: x", stays part of the value.
      EXPECT_EQ(line_of(text, line.substr(0, line.find(':') + 1)), line);
    }
  }
}

// The comparison is exact once the blanks are gone, so "Beta" with a capital counts as stable,
// like an unknown name or no value.
TEST_F(DiagnosticsTest, OnlyTheStoredBetaWithoutBlanksIsTheBetaChannel) {
  const struct {
    std::optional<std::string> stored;
    const char* line;
  } rows[] = {
      {std::nullopt, "Canale: stable"}, {"stable", "Canale: stable"},
      {"beta", "Canale: beta"},         {" beta\n", "Canale: beta"},
      {"Beta", "Canale: stable"},       {"notturno", "Canale: stable"},
  };
  for (const auto& row : rows) {
    save([&](Settings& s) { s.update_channel = row.stored; });
    EXPECT_EQ(line_of(diagnostics_text(world_.app), "Canale:"), row.line)
        << row.stored.value_or("<none>");
  }
}

TEST_F(DiagnosticsTest, TheExcerptIsTheLogsTailOldestFileFirst) {
  const struct {
    const char* label;
    std::map<std::string, std::string> files;
    std::string excerpt;
  } rows[] = {
      {"no log at all", {}, ""},
      {"a short log", {{"", "uno\ndue\n"}}, "uno\ndue\n"},
      {"1000 lines and a final line feed: 299 lines and the empty piece after it",
       {{"", numbered_lines(1, 1000, true)}},
       numbered_lines(702, 1000, true)},
      {"1000 lines without a final line feed",
       {{"", numbered_lines(1, 1000, false)}},
       numbered_lines(701, 1000, false)},
      {"the tail reaches into the older file",
       {{".1", numbered_lines(1, 200, true)}, {"", numbered_lines(201, 400, false)}},
       numbered_lines(101, 400, false)},
      {"rotations with a gap in their numbers",
       {{".3", "tre\n"}, {".1", "uno\n"}, {"", "ora\n"}},
       "tre\nuno\nora\n"},
      {"every rotation", {{".5", "5\n"}, {".4", "4\n"}, {".2", "2\n"}, {"", "0"}}, "5\n4\n2\n0"},
      {"a file that is not UTF-8 is left out whole",
       {{".1", "rotto \xff\n"}, {"", "ora\n"}},
       "ora\n"},
      {"rotations without the current file", {{".2", "due\n"}, {".1", "uno\n"}}, "due\nuno\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // `write_logs` only adds files, so a rotation left by the previous row would otherwise join
    // this row's excerpt. In the first row the folder itself is then absent, which must give an
    // empty excerpt, not an error.
    std::filesystem::remove_all(logs_dir());
    write_logs(row.files);
    EXPECT_EQ(excerpt_of(diagnostics_text(world_.app)), row.excerpt);
  }
}

TEST_F(DiagnosticsTest, TheLogFilesAreThoseThatExistOldestFirst) {
  // ".6" and ".0" lie just outside the range from ".5" to ".1" and must not be listed. The missing
  // ".4" and ".2" show that a gap does not stop the search for later files.
  write_logs({{".5", "5"}, {".3", "3"}, {".1", "1"}, {"", "0"}, {".6", "6"}, {".0", "0"}});
  EXPECT_EQ(read_log(),
            (std::vector<std::string>{log_path(".5"), log_path(".3"), log_path(".1"), log_path()}));
  // This folder exists but holds no log, so the empty list comes from the files being absent, not
  // the folder.
  world_.home.mkdir("altrove");
  EXPECT_THAT(read_log(world_.home / "altrove/velucarta.log"), testing::IsEmpty());
  EXPECT_THAT(read_log(std::nullopt), testing::IsEmpty()) << "a log without a path";
}

TEST_F(DiagnosticsTest, ConcatenationSkipsWhatCannotBeReadAsText) {
  // The list mixes two good files with one that is missing, one cut off in the middle of a
  // two-byte character, and a folder. The good ones stand first and last, so stopping at the first
  // failure would lose "terzo é".
  world_.home.write("uno.txt", "primo\n");
  world_.home.write("tre.txt", "terzo é\n");
  world_.home.write("rotto.txt", "x\xc3");
  world_.home.mkdir("cartella");
  const std::vector<std::string> paths = {world_.home / "uno.txt", world_.home / "manca.txt",
                                          world_.home / "rotto.txt", world_.home / "cartella",
                                          world_.home / "tre.txt"};
  EXPECT_EQ(read_files_concatenated(paths), "primo\nterzo é\n");
  EXPECT_EQ(read_files_concatenated({}), "");
  EXPECT_EQ(read_files_concatenated(std::vector<std::string>{world_.home / "manca.txt"}), "");
}

// Pins the counting at its limit: 300 pieces come back whole, and one more feed makes 301, so
// "riga 1" drops out. 400 feeds make 401 empty pieces; the last 300 are joined by 299 feeds.
TEST(LogExcerpt, CountsPiecesBetweenLineFeeds) {
  const std::string three_hundred = numbered_lines(1, 300, false);
  const struct {
    std::string log;
    std::string excerpt;
  } rows[] = {
      {"", ""},
      {"\n", "\n"},
      {"a", "a"},
      {three_hundred, three_hundred},
      {three_hundred + "\n", numbered_lines(2, 300, true)},
      {std::string(400, '\n'), std::string(299, '\n')},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(log_excerpt(row.log), row.excerpt) << row.log.size() << " bytes";
  }
}

TEST(RedactEmails, MasksTheLocalPartOfEachAddressOnly) {
  const struct {
    std::string text;
    std::string masked;
  } rows[] = {
      {"scrivi a anna.rossi@example.it oggi", "scrivi a a***@example.it oggi"},
      {"x@b.it", "x***@b.it"},
      {"a+b_c%d-e.f@posta.example.org", "a***@posta.example.org"},
      {"<anna@x.it>, bob@y-z.org.", "<a***@x.it>, b***@y-z.org."},
      {"Jürgen.Groß@münchen.de", "J***@münchen.de"},
      {"é@x.it", "é***@x.it"},
      {"٣٤@x.eg", "٣***@x.eg"},
      {"anna@b.", "a***@b."},
      {"a.@b.c", "a***@b.c"},
      // An "@" that starts no address, or has no local part before it.
      {"@example.it", "@example.it"},
      {"scrivi a @example.it", "scrivi a @example.it"},
      {"anna@localhost", "anna@localhost"},
      {"anna@-x.it", "anna@-x.it"},
      {"anna@.it", "anna@.it"},
      {"anna@", "anna@"},
      {"anna@x_y.it", "anna@x_y.it"},
      {"due@@x.it", "due@@x.it"},
      {"*@x.it", "*@x.it"},
      // A domain is never changed, not even by an "@" right after it.
      {"a@b.c@d.e", "a***@b.c@d.e"},
      // Bytes that are not UTF-8 neither start nor extend an address.
      {"\xff"
       "anna@x.it",
       "\xff"
       "a***@x.it"},
      {"an\xffna@x.it", "an\xffn***@x.it"},
      {"anna@\xffx.it", "anna@\xffx.it"},
      {"anna@x\xff.it", "anna@x\xff.it"},
      {"\xc3\xa9\xa9"
       "x@y.it",
       "\xc3\xa9\xa9"
       "x***@y.it"},
      {"ab\xa9\xc3\xa9@x.it", "ab\xa9\xc3\xa9***@x.it"},
      // After a domain, a local part begins only where the domain ends.
      {"a@b.c_d@e.f", "a***@b.c_***@e.f"},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(redact_emails(row.text), row.masked) << row.text;
  }
}

// Whether `masked` is `original` or `original` with a non-empty tail L of local-part characters
// replaced by L's first character and "***", keeping at least `kept` leading bytes.
bool is_masked_form(std::string_view original, std::string_view masked, std::size_t kept) {
  // An unchanged piece is always accepted here, so this helper catches wrong changes, not
  // addresses left unmasked; the table above covers those.
  if (masked == original) return true;
  if (!masked.ends_with("***")) return false;
  const std::string_view head = masked.substr(0, masked.size() - 3);
  // The head must be a prefix of the original and reach past the kept domain by at least one byte,
  // since the character left visible comes from the local part and not from the domain.
  if (!original.starts_with(head) || head.size() <= kept || head.size() > original.size()) {
    return false;
  }
  // The head ends with the tail's first character, whole.
  std::size_t first = head.size();
  while (first > 0 && (static_cast<unsigned char>(head[first - 1]) & 0xC0) == 0x80) --first;
  // Reached when the head is empty or made of continuation bytes alone, so there is no lead byte
  // to step back to.
  if (first == 0) return false;
  // Steps onto the lead byte. For "é***" the head has two bytes: the loop passes the continuation
  // byte, and this step brings `first` to 0, the start of "é".
  --first;
  // Taken from the original, so it holds all the characters that the asterisks replaced as well as
  // the one still visible: for "anna" and "a***" it is "anna".
  const std::string_view tail = original.substr(first);
  // A masked run must be valid UTF-8 throughout, because a stray byte is never part of an address.
  if (!platform::unicode::is_valid_utf8(tail)) return false;
  std::size_t at = 0;
  while (at < tail.size()) {
    const std::optional<char32_t> c = platform::unicode::next_code_point(tail, at);
    if (!c) return false;
    const bool local = platform::unicode::is_alphanumeric(*c) ||
                       std::u32string_view(U"._%+-").find(*c) != std::u32string_view::npos;
    if (!local) return false;
  }
  // The run may begin right where the domain ends, but not inside it.
  return first >= kept;
}

// The bytes of the domain at the start of what follows an "@", when that "@" starts an address
// (a letter or digit first, and a "." among the letters, digits and "-" that follow); else 0.
std::size_t domain_prefix(std::string_view segment) {
  // Restates the domain rule independently of the code under test. "x.it, oggi" gives 4, the bytes
  // before the comma; "localhost" gives 0 because no dot was seen.
  std::size_t at = 0;
  bool dotted = false;
  while (at < segment.size()) {
    // Decoding moves a copy, so `at` passes a character only once it is accepted and otherwise
    // stays at the end of the domain.
    std::size_t next = at;
    const std::optional<char32_t> c = platform::unicode::next_code_point(segment, next);
    const bool alphanumeric = c && platform::unicode::is_alphanumeric(*c);
    if (at == 0 && !alphanumeric) return 0;
    // Invalid bytes give no code point; an empty optional differs from both "-" and ".", so they
    // end the domain too.
    if (!alphanumeric && c != U'-' && c != U'.') break;
    dotted = dotted || c == U'.';
    at = next;
  }
  return dotted ? at : 0;
}

// Keeps empty parts, so n separators give n + 1 parts and an empty text gives one. The parts are
// views and must not outlive the text.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(text.substr(from));
  return parts;
}

// Since every "@" must survive, the text before and after masking splits into the same number of
// parts. Each part holds the domain of the "@" before it and, at its end, the local part of the
// "@" after it, so the parts can be checked one by one.
TEST(RedactEmails, MixedTextsChangeOnlyInMaskedLocalParts) {
  // "@" is listed three times to make neighbouring addresses frequent. The other pieces mix
  // characters allowed in a local part, separators, letters and digits beyond ASCII, and byte
  // sequences that are not valid UTF-8 alone but can meet others.
  const std::vector<std::string> pieces = {
      "a",
      "Z",
      "7",
      ".",
      "-",
      "_",
      "+",
      "%",
      "@",
      "@",
      "@",
      " ",
      "\n",
      "*",
      ",",
      "é",
      "ß",
      "字",
      "٣",
      "Ⅻ",
      "😀",
      "\xff",
      "\xc3",
      "\xe2\x82",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "it",
      "example.",
      "anna",
      "@x.it",
  };
  for (const std::uint64_t seed : testing_support::fuzz_seeds(2000)) {
    std::mt19937_64 random(seed);
    std::string text;
    // From 0 to 39 pieces, so the empty text can occur. Taking remainders, not a standard
    // distribution, makes a seed give the same text with each standard library.
    const std::size_t length = random() % 40;
    for (std::size_t i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    const std::string masked = redact_emails(text);
    const std::vector<std::string_view> in = split_at(text, '@');
    const std::vector<std::string_view> out = split_at(masked, '@');
    // Fatal, because the loop below indexes `out` with the size of `in`.
    ASSERT_EQ(out.size(), in.size()) << "seed " << seed << ": every \"@\" is kept";
    for (std::size_t i = 0; i < in.size(); ++i) {
      // The domain after an "@" stays; only a tail of local-part characters may be masked.
      const std::size_t kept = i == 0 ? 0 : domain_prefix(in[i]);
      // No "@" follows the last part, so it holds no local part and must be unchanged.
      const bool last = i + 1 == in.size();
      ASSERT_TRUE(last ? out[i] == in[i] : is_masked_form(in[i], out[i], kept))
          << "seed " << seed << ": " << testing::PrintToString(text) << " became "
          << testing::PrintToString(masked);
    }
  }
}

// Adds the save dialog to the fixture: a test queues what the user picks, runs the command, then
// looks at the answer and the file.
class SavingTest : public DiagnosticsTest {
 protected:
  // The answer of `command` after the dialog gives `chosen`.
  std::vector<DirectAnswer> saved_with(std::string command, std::optional<std::string> chosen) {
    // Queued before the command runs, because the dialog is asked in the middle of it; nullopt
    // stands for a cancel.
    world_.shell->answer_save_dialogs({std::move(chosen)});
    return invoke(std::move(command));
  }
  // Every save dialog shown so far in this test, so counts add up over the rows of a table.
  std::vector<test_support::ShellCall> dialogs() const {
    return world_.shell->calls_of("save_file_dialog");
  }

  // Separate from the app's home, so saved files never mix with the logs being read.
  platform::std_fs::test::ScratchDir target_;
};

TEST_F(SavingTest, TheDiagnosticsAreSavedWhereTheUserChoseForTheUserAlone) {
  // The saved text copies the owner-only log: 0600 whatever the umask, a replaced file too.
  const platform::std_fs::test::ScopedUmask permissive(0);
  write_logs({{"", "accesso di anna@example.it\n"}});
  target_.write("un file", "x");
  // Far longer than the report, so a write that did not truncate would leave a tail of "v" behind
  // and fail the comparison.
  target_.write("vecchio.txt", std::string(100'000, 'v'));
  // Readable by others beforehand: the final 0600 shows that replacing a file also narrows its
  // mode.
  ASSERT_EQ(::chmod((target_ / "vecchio.txt").c_str(), 0644), 0);
  target_.fifo("coda");
  const std::vector<DirectAnswer> kFalse = resolved_with("false");
  const std::vector<DirectAnswer> kTrue = resolved_with("true");
  const std::vector<DirectAnswer> kLocalFolder = {
      {AnswerKind::Reject, R"({"kind":"local_folder"})"}};
  // An empty host and "localhost" both mean this machine, and "%20" is decoded. A place that is
  // not local answers false like a cancel, while a local path that cannot be written is an error.
  const struct {
    const char* label;
    std::optional<std::string> chosen;
    std::vector<DirectAnswer> answer;
    std::optional<std::string> written;  // the file that then holds the text
  } rows[] = {
      {"cancelled", std::nullopt, kFalse, std::nullopt},
      {"a path", target_ / "diagnostica.txt", kTrue, target_ / "diagnostica.txt"},
      {"a file URL", "file://" + target_.path() + "/la%20diagnostica.txt", kTrue,
       target_ / "la diagnostica.txt"},
      {"a file URL of this machine", "file://localhost" + target_.path() + "/locale.txt", kTrue,
       target_ / "locale.txt"},
      {"an existing file is replaced", target_ / "vecchio.txt", kTrue, target_ / "vecchio.txt"},
      {"a file URL of another machine", "file://server" + target_.path() + "/remoto.txt", kFalse,
       std::nullopt},
      {"not a local place", "sftp://server/diagnostica.txt", kFalse, std::nullopt},
      {"a relative path", "diagnostica.txt", kFalse, std::nullopt},
      {"below a file", target_ / "un file/diagnostica.txt", kLocalFolder, std::nullopt},
      {"a folder", target_.path(), kLocalFolder, std::nullopt},
      {"a FIFO, which would never take the text", target_ / "coda", kLocalFolder, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Built just before the command, which builds its own text, so the two are equal only while
    // nothing in the report changes in between.
    const std::string expected = diagnostics_text(world_.app);
    ASSERT_THAT(expected, testing::HasSubstr("accesso di a***@example.it\n"));
    EXPECT_EQ(saved_with("save_diagnostics", row.chosen), row.answer);
    if (row.written) {
      std::ifstream in(*row.written, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
      EXPECT_EQ(platform::std_fs::test::mode_of(*row.written), 0600u);
    }
  }
  // The path of a URL naming another machine must not be taken as a path here.
  EXPECT_FALSE(target_.read("remoto.txt").has_value());
  // One dialog for each row, whatever its outcome: a refused place does not ask the user again.
  EXPECT_EQ(dialogs().size(), std::size(rows));
  for (const auto& dialog : dialogs()) {
    EXPECT_EQ(dialog.args, std::vector<std::string>{std::string(kDiagnosticsFileName)});
  }
}

TEST_F(SavingTest, AFileTheUserMayNotWriteIsALocalFolderError) {
  target_.write("sola lettura.txt", "prima");
  ASSERT_EQ(::chmod((target_ / "sola lettura.txt").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(target_.path().c_str(), 0755), 0);
  // Both answers are queued before the child starts, so it inherits them: the first pass gets the
  // existing read-only file, the second a new name in the folder.
  world_.shell->answer_save_dialogs({target_ / "sola lettura.txt", target_ / "nuovo.txt"});
  // Without write permission on the folder, no file can be created in it or renamed over the old
  // one.
  ASSERT_EQ(::chmod(target_.path().c_str(), 0555), 0);
  // Permission bits do not hold back root, so the checks run in a child that can give up its
  // privileges without affecting the other tests. Its result comes back as a string, since an
  // assertion failing in the child would not reach this process.
  const std::string verdict = platform::std_fs::test::in_child([&]() -> std::string {
    if (::geteuid() == 0) {
      if (auto dropped = platform::std_fs::test::drop_privileges(); !dropped.empty()) {
        return dropped;
      }
    }
    platform::std_fs::test::ChildChecks checks;
    for (int i = 0; i < 2; ++i) {
      const auto saved = ask_save_path(world_.app, kLogExportFileName, "testo");
      checks.that(!saved && saved.error().kind == service::ServiceErrorKind::LocalFolder,
                  "writing is refused as a local_folder error");
    }
    return checks.verdict();
  });
  ::chmod(target_.path().c_str(), 0755);
  VELUCARTA_EXPECT_CHILD_OK(verdict);
  // The old content is intact, so the refusal came before any truncation.
  EXPECT_EQ(target_.read("sola lettura.txt"), "prima");
  EXPECT_FALSE(target_.read("nuovo.txt").has_value());
}

TEST_F(SavingTest, TheLogIsSavedAsItsFilesBytesJoinedAndMasked) {
  // The same kind of invalid byte drops a whole file from the diagnostics excerpt, but here only
  // the byte is replaced and the line around it is kept. The feed between the files is the first
  // file's own; joining adds none.
  write_logs({{".1", "prima riga di anna@example.it\n"}, {"", "seconda \xff riga"}});
  EXPECT_EQ(saved_with("save_log", target_ / "registro.txt"), resolved_with("true"));
  EXPECT_EQ(target_.read("registro.txt"),
            "prima riga di a***@example.it\nseconda \xEF\xBF\xBD riga");
  EXPECT_EQ(target_.mode("registro.txt"), 0600u);
  EXPECT_EQ(dialogs().back().args, std::vector<std::string>{std::string(kLogExportFileName)});

  // With no log files the text is empty, yet the file is still written and the answer is true,
  // because true means that the file was written.
  std::filesystem::remove_all(logs_dir());
  EXPECT_EQ(saved_with("save_log", target_ / "vuoto.txt"), resolved_with("true"));
  EXPECT_EQ(target_.read("vuoto.txt"), "") << "no log at all: an empty file";

  EXPECT_EQ(saved_with("save_log", std::nullopt), resolved_with("false"));
}

TEST_F(SavingTest, TheFamilysAnswersThroughTheDispatcher) {
  write_logs({{"", "uno\n"}});
  // Computed once, before the loop, so the commands in the rows before "diagnostics" must leave
  // the report unchanged.
  std::string diagnostics_json;
  protocol::append_compact_text(diagnostics_json, diagnostics_text(world_.app));
  constexpr std::string_view kNoTrash =
      R"({"kind":"server","code":"not_found","retry_after_s":null})";
  const struct {
    std::string name;
    std::string arguments;
    std::optional<std::string> chosen;  // the save dialog's answer
    AnswerKind kind;
    std::string json;
  } rows[] = {
      {"trash_available", "{}", std::nullopt, AnswerKind::Resolve, "false"},
      {"trash_available", R"({"workspace":"ws-1"})", std::nullopt, AnswerKind::Resolve, "false"},
      {"trash_list", R"({"cursor":null})", std::nullopt, AnswerKind::Reject, std::string(kNoTrash)},
      {"trash_restore", R"({"ids":["t1"]})", std::nullopt, AnswerKind::Reject,
       std::string(kNoTrash)},
      {"diagnostics", "{}", std::nullopt, AnswerKind::Resolve, diagnostics_json},
      {"save_diagnostics", "{}", std::nullopt, AnswerKind::Resolve, "false"},
      {"save_diagnostics", "{}", target_ / "d.txt", AnswerKind::Resolve, "true"},
      {"save_log", "{}", std::nullopt, AnswerKind::Resolve, "false"},
      {"save_log", "{}", target_ / "l.txt", AnswerKind::Resolve, "true"},
      {"save_log", "{}", target_.path(), AnswerKind::Reject, R"({"kind":"local_folder"})"},
  };
  for (const auto& row : rows) {
    // Only these commands open a dialog; an answer queued for another row would stay in the queue
    // and could be taken by a later one.
    if (row.name.starts_with("save_")) world_.shell->answer_save_dialogs({row.chosen});
    // Comparing the whole vector also demands that each command answers exactly once.
    EXPECT_EQ(invoke_inline(world_.app, row.name, row.arguments),
              (std::vector<DirectAnswer>{{row.kind, row.json}}))
        << row.name << " " << row.arguments;
  }
  EXPECT_EQ(target_.read("l.txt"), "uno\n");
}

}  // namespace commands_diagnostics_test
}  // namespace
}  // namespace app::commands
