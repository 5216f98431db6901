/*
 * Holds any FileSystem that the test parameter's factory can build to one set of results, error
 * kinds and message texts. SetUp builds a default target; tests that need a local-copies area or a
 * volume without a recycle bin ask target_with for a second one and end early when the factory has
 * none. Fixtures are made through the interface under test, while links, names that are not UTF-8
 * and reads by absolute path go through the target. Refusals are checked either against the exact
 * message of the shared table or by error kind and trailing absolute path. Tests of refused calls
 * mostly go on to read the tree back, to show that the refusal had no effect. The last tests run
 * several threads against one target.
 */
#include "testing/fs/fs_contract.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "platform/fs/messages.h"

namespace test_support {

using platform::DirEntry;
using platform::FileSystem;
using platform::FsEntryKind;
using platform::FsError;
using platform::FsErrorKind;
using platform::FsMessage;
using platform::FsMeta;
using platform::FsResult;
using platform::RelPath;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The returned value means nothing. A reference to this function makes the linker take this object
// file out of a static library, and with it the static objects that register the tests.
int fs_contract_anchor() { return 0; }

// The suite lives in the test library, whose files are compiled in batches: a program may link
// this file for a neighbour's sake without running the contract.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FsContract);

void FsContract::SetUp() {
  target_ = GetParam().factory(FsContractOptions{});
  // A fatal failure in SetUp keeps gtest from running the test body, so the bodies use the default
  // target without a null check.
  ASSERT_NE(target_, nullptr) << "the factory must give a target for the default options";
}

// The target belongs to `extra_`, so a second call in the same test replaces the first one. The
// result is null when the factory cannot meet the options; callers look at IsSkipped() before they
// use the pointer.
FsContractTarget* FsContract::target_with(const FsContractOptions& options) {
  extra_ = GetParam().factory(options);
  if (extra_ == nullptr) {
    // GTEST_SKIP returns from the enclosing function without a value, which a function returning a
    // pointer cannot do, hence the lambda. It marks the test as skipped but leaves only the
    // lambda, so the caller still has to return by itself.
    [] { GTEST_SKIP() << "this file system cannot be set up that way"; }();
  }
  return extra_.get();
}

// Works on the default target's root. Tests that run on a target from target_with build their
// paths with join_under and that target's own root instead.
std::string FsContract::abs(const RelPath& path) const {
  return platform::join_under(target_->root(), path);
}

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Creates a file with `content` through the interface itself.
::testing::AssertionResult write_file(FileSystem& fs, const RelPath& path,
                                      std::string_view content) {
  // A name already taken makes this fail, so a fixture is never appended to something left there
  // by an earlier step.
  if (auto created = fs.create_new_file(path); !created) {
    return ::testing::AssertionFailure()
           << "create " << path.text() << ": " << created.error().message;
  }
  // Empty content still goes through append_file with zero bytes, which therefore has to succeed
  // for fixtures written with "".
  const auto bytes = bytes_of(content);
  if (auto appended = fs.append_file(path, bytes); !appended) {
    return ::testing::AssertionFailure()
           << "append " << path.text() << ": " << appended.error().message;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult make_dir(FileSystem& fs, const RelPath& path) {
  if (auto made = fs.create_dir(path); !made) {
    return ::testing::AssertionFailure() << "mkdir " << path.text() << ": " << made.error().message;
  }
  return ::testing::AssertionSuccess();
}

// The whole content of a file, or a description of why it could not be read.
std::string content_of(FileSystem& fs, const RelPath& path) {
  // The largest length stands for "up to the end": read_at must cut it to the file's size. A
  // failed read comes back as text, so a comparison with the expected content fails and shows the
  // reason.
  auto read = fs.read_at(path, 0, std::numeric_limits<std::uint64_t>::max());
  if (!read) return "<error: " + read.error().message + ">";
  return text_of(*read);
}

// An error and an absent entry both give nullopt here. Tests that must tell the two apart call
// metadata() themselves, and those that dereference the result directly rely on the entry being
// there.
std::optional<FsMeta> meta_of(FileSystem& fs, const RelPath& path) {
  auto meta = fs.metadata(path);
  if (!meta) return std::nullopt;
  return *meta;
}

// Sorting takes the order of a listing out of the comparison, so the tests can name the expected
// entries in byte order with ElementsAre.
std::vector<std::string> names_of(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> listed(FileSystem& fs, const RelPath& path) {
  auto list = fs.read_dir(path);
  // The error takes the place of a name, so a failed listing can never pass for an empty folder
  // under IsEmpty.
  if (!list) return {"<error: " + list.error().message + ">"};
  return names_of(*list);
}

// Drops the value type, so that results of different operations can be stored in one PathOp table
// and compared with each other. A success gives nullopt.
template <typename T>
std::optional<FsError> error_of(const FsResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A message from the shared table, compared exactly.
template <typename T>
::testing::AssertionResult fails_with_message(const FsResult<T>& result, FsMessage message,
                                              const std::string& path = {}) {
  if (result) return ::testing::AssertionFailure() << "succeeded";
  // The expected error is built from the same table as the real one, so kind and full text must
  // agree, path included. Messages that carry no path leave `path` empty.
  const FsError expected = platform::fs_error(message, path);
  if (result.error() == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got kind " << platform::variant_name(result.error().kind) << " \""
         << result.error().message << "\", expected kind " << platform::variant_name(expected.kind)
         << " \"" << expected.message << "\"";
}

// A failed system call: its kind, and a message that ends with the absolute path.
template <typename T>
::testing::AssertionResult fails_on_path(const FsResult<T>& result, FsErrorKind kind,
                                         const std::string& path) {
  if (result) return ::testing::AssertionFailure() << "succeeded";
  const FsError& e = result.error();
  // For the path "/r/a" the message has to end in ": /r/a" with at least one character before it,
  // so a bare ": /r/a" is refused. The words in front are left open; the kind is what says which
  // failure it was.
  const std::string tail = ": " + path;
  const bool names_path = e.message.size() >= tail.size() && e.message.ends_with(tail) &&
                          e.message.size() > tail.size();
  if (e.kind == kind && names_path) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got kind " << platform::variant_name(e.kind) << " \"" << e.message
         << "\", expected kind " << platform::variant_name(kind) << " naming " << path;
}

// --- path checks ------------------------------------------------------------------------

// Every operation that takes a path, run on one path (a rename both ways against "a").
struct PathOp {
  // Names the operation in failure messages.
  const char* name;
  // Gives the operation's error, or nullopt when it accepted the path.
  std::function<std::optional<FsError>(FileSystem&, const RelPath&)> run;
};

// Rename appears twice, with the tested path once as source and once as target. The other end is a
// valid name each time, so only the tested end can cause the refusal.
std::vector<PathOp> path_ops() {
  // Captured by value, because the closures outlive this function.
  const RelPath good{"a"};
  return {
      {"read_dir", [](FileSystem& fs, const RelPath& p) { return error_of(fs.read_dir(p)); }},
      {"read_dir_detailed",
       [](FileSystem& fs, const RelPath& p) { return error_of(fs.read_dir_detailed(p)); }},
      {"metadata", [](FileSystem& fs, const RelPath& p) { return error_of(fs.metadata(p)); }},
      {"read_at", [](FileSystem& fs, const RelPath& p) { return error_of(fs.read_at(p, 0, 9)); }},
      {"create_new_file",
       [](FileSystem& fs, const RelPath& p) { return error_of(fs.create_new_file(p)); }},
      {"append_file",
       [](FileSystem& fs, const RelPath& p) {
         const auto b = bytes_of("zz");
         return error_of(fs.append_file(p, b));
       }},
      {"sync_file", [](FileSystem& fs, const RelPath& p) { return error_of(fs.sync_file(p)); }},
      {"create_dir", [](FileSystem& fs, const RelPath& p) { return error_of(fs.create_dir(p)); }},
      {"rename from",
       [](FileSystem& fs, const RelPath& p) { return error_of(fs.rename(p, RelPath{"new"})); }},
      {"rename to",
       [good](FileSystem& fs, const RelPath& p) { return error_of(fs.rename(good, p)); }},
      {"remove_file", [](FileSystem& fs, const RelPath& p) { return error_of(fs.remove_file(p)); }},
      {"remove_dir", [](FileSystem& fs, const RelPath& p) { return error_of(fs.remove_dir(p)); }},
      {"delete_to_trash",
       [](FileSystem& fs, const RelPath& p) { return error_of(fs.delete_to_trash(p)); }},
      {"set_readonly",
       [](FileSystem& fs, const RelPath& p) { return error_of(fs.set_readonly(p, true)); }},
      {"set_aside", [](FileSystem& fs, const RelPath& p) { return error_of(fs.set_aside(p)); }},
      {"open_folder", [](FileSystem& fs, const RelPath& p) { return error_of(fs.open_folder(p)); }},
  };
}

// Runs each operation of path_ops on each bad path and wants the same complete error from all of
// them. The paths are built over entries that exist, so an implementation that resolved them first
// would often find something to act on.
TEST_P(FsContract, EveryOperationRefusesABadComponentBeforeTouchingTheDisk) {
  // Without a local-copies area set_aside would refuse for that reason (see SetAsideNeedsAnArea),
  // and its check of the path would not be reached.
  FsContractTarget* t = target_with({.local_copies_area = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  ASSERT_TRUE(write_file(fs, RelPath{"a"}, "x"));
  ASSERT_TRUE(make_dir(fs, RelPath{"d"}));
  ASSERT_TRUE(write_file(fs, RelPath{"d", "f"}, "y"));

  struct BadPath {
    RelPath path;
    std::string component;  // the first bad one, which the message names
  };
  // Several of these would lead to real entries if resolved or split: {"d", "..", "a"} to "a", and
  // the single component "d/f" to the file in "d". The NUL names carry an explicit length of 3,
  // since a plain literal would end at the NUL. {"d", ".", ".."} has two bad components and must
  // report the first.
  const std::vector<BadPath> bad = {
      {RelPath{""}, ""},
      {RelPath{"."}, "."},
      {RelPath{".."}, ".."},
      {RelPath{"d", ".."}, ".."},
      {RelPath{"d", "..", "a"}, ".."},
      {RelPath{"d", ""}, ""},
      {RelPath{"a/b"}, "a/b"},
      {RelPath{"d/f"}, "d/f"},
      {RelPath{std::string("a\0b", 3)}, std::string("a\0b", 3)},
      {RelPath{"d", ".", ".."}, "."},
  };
  for (const PathOp& op : path_ops()) {
    for (const BadPath& b : bad) {
      const std::optional<FsError> error = op.run(fs, b.path);
      ASSERT_TRUE(error.has_value()) << op.name << " accepted " << b.path.text();
      // Compares the whole error, so the operations may not word this refusal each in its own way.
      EXPECT_EQ(*error, platform::invalid_component_error(b.component, b.path))
          << op.name << " on " << b.path.text() << ": " << error->message;
    }
  }
  // Nothing was created, moved, trashed or changed by any of the refused calls.
  EXPECT_THAT(listed(fs, RelPath{}), ElementsAre("a", "d"));
  EXPECT_THAT(listed(fs, RelPath{"d"}), ElementsAre("f"));
  EXPECT_EQ(content_of(fs, RelPath{"a"}), "x");
  EXPECT_EQ(content_of(fs, RelPath{"d", "f"}), "y");
  EXPECT_FALSE(meta_of(fs, RelPath{"a"})->readonly);
}

TEST_P(FsContract, TheRefusalQuotesTheComponentAndNamesTheRelativePath) {
  // "docs" does not exist, yet the answer is InvalidName and not an empty result: the components
  // are checked before the disk is looked at.
  auto result = fs().metadata(RelPath{"docs", "..", "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FsErrorKind::InvalidName);
  // The text is spelled out here instead of being taken from the shared table, so a change of
  // wording there shows up in this test. The path is printed as given, with ".." unresolved.
  EXPECT_EQ(result.error().message, "componente non valido \"..\" in docs/../x");

  auto nul = fs().create_dir(RelPath{std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  // Inside the quotes the NUL is written as the two characters \0, while the path after "in" keeps
  // the raw byte; that is why the expected text is joined with a string of explicit length 3.
  EXPECT_EQ(nul.error().message, "componente non valido \"a\\0b\" in " + std::string("a\0b", 3));
}

// A RelPath component is taken as it stands: the backslash does not split it and the colon gets no
// special meaning. The listing must give both names back with the same spelling.
TEST_P(FsContract, BackslashAndColonAreOrdinaryNameCharacters) {
  ASSERT_TRUE(write_file(fs(), RelPath{"a\\b:c.txt"}, "1"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"x:y"}));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("a\\b:c.txt", "x:y"));
  EXPECT_EQ(content_of(fs(), RelPath{"a\\b:c.txt"}), "1");
}

// --- listings -----------------------------------------------------------------------------

TEST_P(FsContract, ListingGivesTheDirectEntriesWithTheirMetadata) {
  // The root has three direct entries. "sub/deep.txt" is there to show that a listing does not
  // descend and that its 5 bytes do not count towards the size of "sub", which stays 0.
  ASSERT_TRUE(write_file(fs(), RelPath{"one.txt"}, "abc"));
  ASSERT_TRUE(write_file(fs(), RelPath{"empty"}, ""));
  ASSERT_TRUE(make_dir(fs(), RelPath{"sub"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"sub", "deep.txt"}, "12345"));
  ASSERT_TRUE(fs().set_readonly(RelPath{"empty"}, true));

  auto list = fs().read_dir(RelPath{});
  ASSERT_TRUE(list) << list.error().message;
  std::vector<DirEntry> entries = *list;
  // The checks below go by index, so they need this order: "empty", "one.txt", "sub".
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  // Fatal on purpose: with fewer entries the indexing below would run past the end of the vector.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "empty");
  EXPECT_EQ(entries[0].meta.kind, FsEntryKind::File);
  EXPECT_EQ(entries[0].meta.size, 0u);
  EXPECT_TRUE(entries[0].meta.readonly);
  EXPECT_EQ(entries[1].name, "one.txt");
  EXPECT_EQ(entries[1].meta.kind, FsEntryKind::File);
  EXPECT_EQ(entries[1].meta.size, 3u);
  EXPECT_FALSE(entries[1].meta.readonly);
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_EQ(entries[2].meta.kind, FsEntryKind::Dir);
  EXPECT_EQ(entries[2].meta.size, 0u);

  // The listing's metadata is the same as a direct reading.
  for (const DirEntry& e : entries) {
    EXPECT_EQ(meta_of(fs(), RelPath{e.name}), e.meta) << e.name;
  }
  // The detailed listing has the same entries and no links here.
  auto detailed = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(detailed);
  EXPECT_EQ(names_of(detailed->entries), names_of(entries));
  EXPECT_THAT(detailed->links, IsEmpty());
  EXPECT_THAT(listed(fs(), RelPath{"sub"}), ElementsAre("deep.txt"));
}

// Covers a link to a folder, one to a file, one to nothing and one pointing back up from inside a
// folder, which would form a cycle if followed. read_dir leaves them out without an error, while
// read_dir_detailed gives their names in a list apart from the entries.
TEST_P(FsContract, LinksAreHeldBackFromListingsAndNeverFollowed) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"real"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"real", "inside.txt"}, "x"));
  ASSERT_TRUE(write_file(fs(), RelPath{"file.txt"}, "y"));
  target().make_link(RelPath{"to_dir"}, "real");
  target().make_link(RelPath{"to_file"}, "file.txt");
  target().make_link(RelPath{"dangling"}, "nowhere");
  target().make_link(RelPath{"real", "up"}, "..");

  auto detailed = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(detailed) << detailed.error().message;
  EXPECT_EQ(names_of(detailed->entries), (std::vector<std::string>{"file.txt", "real"}));
  EXPECT_THAT(detailed->links, UnorderedElementsAre("to_dir", "to_file", "dangling"));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("file.txt", "real"));

  auto inner = fs().read_dir_detailed(RelPath{"real"});
  ASSERT_TRUE(inner);
  EXPECT_EQ(names_of(inner->entries), std::vector<std::string>{"inside.txt"});
  EXPECT_THAT(inner->links, ElementsAre("up"));
}

// One unusable name must not make the whole listing fail. Such entries are dropped from `entries`
// and from `links` alike, while a valid non-ASCII name such as "caffè.txt" stays.
TEST_P(FsContract, ListingLeavesOutNamesThatAreNotUtf8) {
  ASSERT_TRUE(write_file(fs(), RelPath{"ok.txt"}, ""));
  ASSERT_TRUE(write_file(fs(), RelPath{"caffè.txt"}, ""));
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The third name below has the shape of a
  // three-byte sequence but encodes U+D800, which UTF-8 forbids, so a check of lead and
  // continuation bytes alone would let it through.
  target().make_raw_file(RelPath{}, "bad\xff\xfe.txt");
  target().make_raw_file(RelPath{}, "\xc3\x28");      // a broken two-byte sequence
  target().make_raw_file(RelPath{}, "\xed\xa0\x80");  // an encoded surrogate

  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("caffè.txt", "ok.txt"));
  auto detailed = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(detailed);
  EXPECT_EQ(names_of(detailed->entries), (std::vector<std::string>{"caffè.txt", "ok.txt"}));
  EXPECT_THAT(detailed->links, IsEmpty());
}

// Each way of naming something that cannot be listed has its own answer, and both listing calls
// must agree on it. An entry below a file gives NotADirectory and not NotFound.
TEST_P(FsContract, ListingFailsOnWhatIsNotADirectory) {
  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "x"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"real"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"real", "secret"}, "s"));
  target().make_link(RelPath{"link"}, "real");

  // A link is refused with its own message, which names the link wherever it stands.
  const struct {
    RelPath path;
    FsErrorKind kind;
    // When set, the case expects the exact LinkUnsupported message with this path, and `kind` is
    // not looked at. For {"link", "secret"} the message names "link", the component that stopped
    // the walk.
    std::optional<RelPath> link;
  } cases[] = {
      {RelPath{"missing"}, FsErrorKind::NotFound, {}},
      {RelPath{"missing", "below"}, FsErrorKind::NotFound, {}},
      {RelPath{"file"}, FsErrorKind::NotADirectory, {}},
      {RelPath{"file", "below"}, FsErrorKind::NotADirectory, {}},
      {RelPath{"link"}, FsErrorKind::Other, RelPath{"link"}},            // never followed
      {RelPath{"link", "secret"}, FsErrorKind::Other, RelPath{"link"}},  // not even on the way
  };
  for (const auto& c : cases) {
    if (c.link) {
      EXPECT_TRUE(
          fails_with_message(fs().read_dir(c.path), FsMessage::LinkUnsupported, abs(*c.link)))
          << c.path.text();
      EXPECT_TRUE(fails_with_message(fs().read_dir_detailed(c.path), FsMessage::LinkUnsupported,
                                     abs(*c.link)))
          << c.path.text();
      continue;
    }
    EXPECT_TRUE(fails_on_path(fs().read_dir(c.path), c.kind, abs(c.path))) << c.path.text();
    EXPECT_TRUE(fails_on_path(fs().read_dir_detailed(c.path), c.kind, abs(c.path)))
        << c.path.text();
  }
}

// --- metadata -----------------------------------------------------------------------------

TEST_P(FsContract, MetadataTellsWhatIsThereWithoutFollowingLinks) {
  // "dir/inner" exists so that the path "link/inner" would lead to a real file if the link were
  // followed; the refusal at the end is then a decision and not a missing entry.
  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "hello"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "inner"}, "xy"));
  target().make_link(RelPath{"link"}, "dir");
  target().make_link(RelPath{"dangling"}, "nowhere");

  auto file = fs().metadata(RelPath{"file"});
  // There are two layers to test: the result says whether the question could be answered, the
  // optional inside it whether something is there.
  ASSERT_TRUE(file && *file);
  EXPECT_EQ((*file)->kind, FsEntryKind::File);
  EXPECT_EQ((*file)->size, 5u);
  EXPECT_FALSE((*file)->readonly);

  auto dir = fs().metadata(RelPath{"dir"});
  ASSERT_TRUE(dir && *dir);
  EXPECT_EQ((*dir)->kind, FsEntryKind::Dir);
  EXPECT_EQ((*dir)->size, 0u);

  // The empty path stands for the root itself, which is reported like any other folder.
  auto root = fs().metadata(RelPath{});
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->kind, FsEntryKind::Dir);

  // Nothing there, also under a missing parent or a parent that is a file: none, not an error.
  for (const RelPath& missing : {RelPath{"nothing"}, RelPath{"nothing", "deeper"},
                                 RelPath{"file", "below"}, RelPath{"dir", "nothing"}}) {
    // ASSERT_TRUE looks at the outer result and has_value() at the inner one, so an error and an
    // absent entry cannot be confused. A parent that is a file counts as absent here, whereas
    // read_dir reports NotADirectory for the same shape of path.
    auto meta = fs().metadata(missing);
    ASSERT_TRUE(meta) << missing.text() << ": " << meta.error().message;
    EXPECT_FALSE(meta->has_value()) << missing.text();
  }

  EXPECT_TRUE(fails_with_message(fs().metadata(RelPath{"link"}), FsMessage::LinkUnsupported,
                                 abs(RelPath{"link"})));
  EXPECT_TRUE(fails_with_message(fs().metadata(RelPath{"dangling"}), FsMessage::LinkUnsupported,
                                 abs(RelPath{"dangling"})));
  // A path through a link is neither followed nor reported missing: refused, naming the link.
  EXPECT_TRUE(fails_with_message(fs().metadata(RelPath{"link", "inner"}),
                                 FsMessage::LinkUnsupported, abs(RelPath{"link"})));
}

// "a" and "b" have the same size and content, so the id has to come from the entry and not from
// what it holds.
TEST_P(FsContract, FileIdsTellEntriesApartAndStayPut) {
  ASSERT_TRUE(write_file(fs(), RelPath{"a"}, "1"));
  ASSERT_TRUE(write_file(fs(), RelPath{"b"}, "1"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"d"}));
  const FsMeta a = *meta_of(fs(), RelPath{"a"});
  const FsMeta b = *meta_of(fs(), RelPath{"b"});
  const FsMeta d = *meta_of(fs(), RelPath{"d"});
  EXPECT_NE(a.file_id, b.file_id);
  EXPECT_NE(a.file_id, d.file_id);
  EXPECT_EQ(meta_of(fs(), RelPath{"a"}), a);  // a second reading is the same

  const auto more = bytes_of("23");
  ASSERT_TRUE(fs().append_file(RelPath{"a"}, more));
  // The id outlives a change of content: one byte plus two appended gives size 3 under the same
  // file_id.
  EXPECT_EQ(meta_of(fs(), RelPath{"a"})->file_id, a.file_id);
  EXPECT_EQ(meta_of(fs(), RelPath{"a"})->size, 3u);
}

// --- reading ------------------------------------------------------------------------------

TEST_P(FsContract, ReadAtGivesAtMostTheAskedBytesFromTheOffset) {
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "hello world"));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The file has 11 bytes. Asking for 100 from offset 6 gives the 5 that are left, and an offset
  // at or past the end gives an empty result, not an error. The last rows are about overflow: 4 +
  // kMax wraps to 3 and kMax - 1 + 10 wraps to 8, so an end computed by plain addition would fall
  // in the wrong place.
  const struct {
    std::uint64_t offset, length;
    std::string expected;
  } cases[] = {
      {0, 5, "hello"},
      {6, 5, "world"},
      {6, 100, "world"},
      {0, 11, "hello world"},
      {10, 1, "d"},
      {11, 1, ""},
      {12, 3, ""},
      {1000, 5, ""},
      {3, 0, ""},
      {0, 0, ""},
      {0, kMax, "hello world"},
      {kMax, kMax, ""},
      {kMax - 1, 10, ""},
      {4, kMax, "o world"},
  };
  for (const auto& c : cases) {
    auto read = fs().read_at(RelPath{"f"}, c.offset, c.length);
    ASSERT_TRUE(read) << c.offset << "+" << c.length << ": " << read.error().message;
    EXPECT_EQ(text_of(*read), c.expected) << c.offset << "+" << c.length;
  }
  // An empty file reads as zero bytes from its very start, again without an error.
  auto empty = fs().create_new_file(RelPath{"empty"});
  ASSERT_TRUE(empty);
  auto none = fs().read_at(RelPath{"empty"}, 0, 10);
  ASSERT_TRUE(none);
  EXPECT_THAT(*none, IsEmpty());
}

// The size is 3 * 1048576 + 5 = 3145733 bytes, so neither one system read nor one buffer of a
// mebibyte is enough, and the last part is a short one.
TEST_P(FsContract, ReadAtReadsPastOneMebibyteInOneCall) {
  std::string big(3 * 1048576 + 5, '\0');
  // The pattern repeats every 23 bytes, which does not divide a mebibyte (1048576 % 23 is 6). The
  // second piece therefore starts with 'g' and not 'a', and a piece that was repeated, dropped or
  // swapped changes the text.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  ASSERT_TRUE(write_file(fs(), RelPath{"big"}, big));
  EXPECT_EQ(meta_of(fs(), RelPath{"big"})->size, big.size());

  // Asks for 100 bytes more than there are; the result must hold the file's bytes and no padding.
  auto whole = fs().read_at(RelPath{"big"}, 0, big.size() + 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), big.size());
  // Compared inside EXPECT_TRUE, so that a failure does not print two strings of three megabytes.
  EXPECT_TRUE(text_of(*whole) == big);

  // In pieces, as the content digest reads it.
  std::string pieces;
  // Three full pieces are followed by one of 5 bytes at offset 3145728. The read at 4194304 lies
  // past the end, comes back empty and ends the loop.
  for (std::uint64_t offset = 0;; offset += 1048576) {
    auto piece = fs().read_at(RelPath{"big"}, offset, 1048576);
    ASSERT_TRUE(piece);
    if (piece->empty()) break;
    pieces += text_of(*piece);
  }
  EXPECT_TRUE(pieces == big);
}

// Folders and links are refused with table messages, missing entries with the system's error. A
// link on the way is named itself: reading "dirlink/f" complains about "dirlink", although "dir/f"
// exists and could be read.
TEST_P(FsContract, ReadAtRefusesDirectoriesAndLinks) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "f"}, "inside"));
  target().make_link(RelPath{"link"}, "dir/f");
  target().make_link(RelPath{"dirlink"}, "dir");

  EXPECT_TRUE(fails_with_message(fs().read_at(RelPath{"dir"}, 0, 10), FsMessage::IsAFolder,
                                 abs(RelPath{"dir"})));
  EXPECT_TRUE(
      fails_with_message(fs().read_at(RelPath{}, 0, 10), FsMessage::IsAFolder, target().root()));
  EXPECT_TRUE(fails_on_path(fs().read_at(RelPath{"gone"}, 0, 1), FsErrorKind::NotFound,
                            abs(RelPath{"gone"})));
  EXPECT_TRUE(fails_on_path(fs().read_at(RelPath{"gone", "x"}, 0, 1), FsErrorKind::NotFound,
                            abs(RelPath{"gone", "x"})));
  EXPECT_TRUE(fails_with_message(fs().read_at(RelPath{"link"}, 0, 10), FsMessage::LinkUnsupported,
                                 abs(RelPath{"link"})));
  EXPECT_TRUE(fails_with_message(fs().read_at(RelPath{"dirlink", "f"}, 0, 10),
                                 FsMessage::LinkUnsupported, abs(RelPath{"dirlink"})));
}

// --- reading a folder's files -------------------------------------------------------------

TEST_P(FsContract, AFolderReaderReadsWhatReadAtReadsWithTheMetadataAfterwards) {
  // The expected bytes are not spelled out but taken from read_at, which has its own table of
  // cases, so the two ways of reading cannot drift apart. The rows cover the exact length, one
  // byte too many, a middle part, the end, far past it, zero length, an empty file and a file
  // directly in the root.
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "f"}, "hello world"));
  ASSERT_TRUE(fs().create_new_file(RelPath{"dir", "empty"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"top"}, "at the root"));
  struct Case {
    RelPath folder;
    std::string name;
    std::uint64_t offset;
    std::uint64_t length;
  };
  const Case cases[] = {
      {RelPath{"dir"}, "f", 0, 11},    {RelPath{"dir"}, "f", 0, 12},  {RelPath{"dir"}, "f", 4, 3},
      {RelPath{"dir"}, "f", 11, 1},    {RelPath{"dir"}, "f", 50, 5},  {RelPath{"dir"}, "f", 3, 0},
      {RelPath{"dir"}, "empty", 0, 1}, {RelPath{}, "top", 0, 100},
  };
  // The folder is opened anew for each case, so no case depends on what an earlier read left in
  // the reader.
  for (const Case& c : cases) {
    auto folder = fs().open_folder(c.folder);
    ASSERT_TRUE(folder) << c.folder.text() << ": " << folder.error().message;
    RelPath path = c.folder;
    path.push_back(c.name);
    auto read = (*folder)->read_file(c.name, c.offset, c.length);
    ASSERT_TRUE(read) << path.text() << ": " << read.error().message;
    auto expected = fs().read_at(path, c.offset, c.length);
    ASSERT_TRUE(expected);
    EXPECT_EQ(read->bytes, *expected) << path.text() << " " << c.offset << "+" << c.length;
    // The metadata that comes with the bytes must be equal to a separate metadata() call,
    // including size, id and read-only flag.
    EXPECT_EQ(read->meta, meta_of(fs(), path)) << path.text();
  }
}

// An open reader may not answer from a picture taken when the folder was opened: it must see bytes
// appended later and a file created later.
TEST_P(FsContract, AFolderReaderSeesAFileChangedSinceTheFolderWasOpened) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "f"}, "first"));
  auto folder = fs().open_folder(RelPath{"dir"});
  ASSERT_TRUE(folder);
  const std::optional<FsMeta> before = meta_of(fs(), RelPath{"dir", "f"});
  const auto more = bytes_of(" and more");
  ASSERT_TRUE(fs().append_file(RelPath{"dir", "f"}, more));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "late"}, "made after"));

  auto read = (*folder)->read_file("f", 0, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(text_of(read->bytes), "first and more");
  ASSERT_TRUE(read->meta.has_value());
  // "first" has 5 bytes and " and more" has 9, so metadata still showing 5 would be that of the
  // opening.
  EXPECT_EQ(read->meta->size, 14u);
  EXPECT_NE(read->meta, before);
  auto late = (*folder)->read_file("late", 0, 100);
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(text_of(late->bytes), "made after");
}

// Takes read_dir's error as the expected one for each path, so the two calls must fail alike down
// to the text. The errors themselves are fixed in ListingFailsOnWhatIsNotADirectory.
TEST_P(FsContract, OpenFolderFailsAsAListingOfTheFolderWould) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "f"}, "inside"));
  target().make_link(RelPath{"dirlink"}, "dir");
  const RelPath cases[] = {RelPath{"gone"}, RelPath{"gone", "deeper"}, RelPath{"dir", "f"},
                           RelPath{"dirlink"}, RelPath{"dirlink", "below"}};
  for (const RelPath& path : cases) {
    const std::optional<FsError> listing = error_of(fs().read_dir(path));
    // Needed before the comparison: had read_dir succeeded, two empty optionals would be equal and
    // the case would prove nothing.
    ASSERT_TRUE(listing.has_value()) << path.text();
    EXPECT_EQ(error_of(fs().open_folder(path)), listing) << path.text();
  }
}

// read_file takes a bare name instead of a RelPath, so it has to check the component itself. "..",
// "f/x" or a name with a NUL must give the same error as read_at on "dir" plus that name.
TEST_P(FsContract, AFolderReaderRefusesWhatReadAtRefuses) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir", "sub"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "f"}, "inside"));
  target().make_link(RelPath{"dir", "link"}, "f");
  target().make_link(RelPath{"dir", "broken"}, "nowhere");
  auto folder = fs().open_folder(RelPath{"dir"});
  ASSERT_TRUE(folder);
  // The name with the NUL is given a length of 2; as a plain literal it would shrink to "f", which
  // exists and can be read.
  const std::string names[] = {"sub", "gone", "link", "broken", "..", ".", "", "f/x",
                               std::string("f\0", 2)};
  for (const std::string& name : names) {
    const std::optional<FsError> expected = error_of(fs().read_at(RelPath{"dir", name}, 0, 10));
    ASSERT_TRUE(expected.has_value()) << name;
    EXPECT_EQ(error_of((*folder)->read_file(name, 0, 10)), expected) << name;
  }
  // The file removed since the folder was opened reads as missing.
  ASSERT_TRUE(fs().remove_file(RelPath{"dir", "f"}));
  // The name is looked up at each read: a reader opened while "f" existed does not keep it
  // readable after its removal.
  EXPECT_TRUE(fails_on_path((*folder)->read_file("f", 0, 10), FsErrorKind::NotFound,
                            abs(RelPath{"dir", "f"})));
}

// --- creating and writing -----------------------------------------------------------------

TEST_P(FsContract, CreateNewFileNeverTruncatesOrReplaces) {
  // Creation succeeds only on a free name. An entry of whatever kind under that name, a dangling
  // link included, gives AlreadyExists and is left as it was.
  ASSERT_TRUE(fs().create_new_file(RelPath{"new"}));
  EXPECT_EQ(meta_of(fs(), RelPath{"new"})->size, 0u);
  EXPECT_EQ(meta_of(fs(), RelPath{"new"})->kind, FsEntryKind::File);

  ASSERT_TRUE(write_file(fs(), RelPath{"full"}, "keep me"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  target().make_link(RelPath{"link"}, "full");
  target().make_link(RelPath{"dangling"}, "nowhere");
  // "dangling" is the telling case: creation that followed links would succeed and make the file
  // "nowhere". The listing after the loop would then show one name too many.
  for (const char* taken : {"new", "full", "dir", "link", "dangling"}) {
    EXPECT_TRUE(fails_on_path(fs().create_new_file(RelPath{taken}), FsErrorKind::AlreadyExists,
                              abs(RelPath{taken})))
        << taken;
  }
  // The root always counts as taken, so the empty path gives the same error as an existing name.
  EXPECT_TRUE(
      fails_on_path(fs().create_new_file(RelPath{}), FsErrorKind::AlreadyExists, target().root()));
  EXPECT_EQ(content_of(fs(), RelPath{"full"}), "keep me");
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("dir", "full", "new"));
  auto links = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(links);
  EXPECT_THAT(links->links, UnorderedElementsAre("link", "dangling"));
}

// Neither creating call makes missing parents or goes through a link to reach one. The error names
// the full path that was asked for, except with a link, where it names the link.
TEST_P(FsContract, CreateNeedsAnExistingRealParent) {
  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "x"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"real"}));
  target().make_link(RelPath{"link"}, "real");

  const struct {
    RelPath path;
    FsErrorKind kind;
  } cases[] = {
      {RelPath{"missing", "f"}, FsErrorKind::NotFound},
      {RelPath{"file", "f"}, FsErrorKind::NotADirectory},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(fails_on_path(fs().create_new_file(c.path), c.kind, abs(c.path))) << c.path.text();
    EXPECT_TRUE(fails_on_path(fs().create_dir(c.path), c.kind, abs(c.path))) << c.path.text();
  }
  // A link as the parent is refused with its own message, which names the link.
  EXPECT_TRUE(fails_with_message(fs().create_new_file(RelPath{"link", "f"}),
                                 FsMessage::LinkUnsupported, abs(RelPath{"link"})));
  EXPECT_TRUE(fails_with_message(fs().create_dir(RelPath{"link", "f"}), FsMessage::LinkUnsupported,
                                 abs(RelPath{"link"})));
  // Nothing arrived in the folder the link points to.
  EXPECT_THAT(listed(fs(), RelPath{"real"}), IsEmpty());
  // "missing" does not appear either, so a failed creation leaves no half-made parent behind.
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("file", "real"));
}

// Three appends after the first, one of them empty, give 3 + 3 + 0 + 3 = 9 bytes. An append of
// nothing succeeds and changes nothing.
TEST_P(FsContract, AppendWritesAtTheEndOfAnExistingFileOnly) {
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "abc"));
  const auto more = bytes_of("def");
  ASSERT_TRUE(fs().append_file(RelPath{"f"}, more));
  ASSERT_TRUE(fs().append_file(RelPath{"f"}, std::vector<std::uint8_t>{}));
  ASSERT_TRUE(fs().append_file(RelPath{"f"}, more));
  EXPECT_EQ(content_of(fs(), RelPath{"f"}), "abcdefdef");
  EXPECT_EQ(meta_of(fs(), RelPath{"f"})->size, 9u);

  // Content is plain bytes: NUL and 0xff must survive. The expected string needs its length, 9 + 3
  // = 12, or it would end at the first NUL.
  const std::vector<std::uint8_t> zeros = {0, 0, 255};
  ASSERT_TRUE(fs().append_file(RelPath{"f"}, zeros));
  EXPECT_EQ(content_of(fs(), RelPath{"f"}), std::string("abcdefdef\0\0\xff", 12));

  EXPECT_TRUE(fails_on_path(fs().append_file(RelPath{"missing"}, more), FsErrorKind::NotFound,
                            abs(RelPath{"missing"})));
  // Append never creates: after the refusal there is still nothing under that name.
  EXPECT_FALSE(meta_of(fs(), RelPath{"missing"}).has_value());
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("f"));
}

// Two kinds of refusal meet here. Folders and links are recognized and answered from the table,
// while the read-only file gives PermissionDenied with its path. The link's target is read back
// too, since writing through the link would change it.
TEST_P(FsContract, AppendRefusesFoldersReadOnlyFilesAndLinks) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"locked"}, "old"));
  ASSERT_TRUE(fs().set_readonly(RelPath{"locked"}, true));
  ASSERT_TRUE(write_file(fs(), RelPath{"target"}, "t"));
  target().make_link(RelPath{"link"}, "target");
  const auto more = bytes_of("new");

  EXPECT_TRUE(fails_with_message(fs().append_file(RelPath{"dir"}, more), FsMessage::IsAFolder,
                                 abs(RelPath{"dir"})));
  EXPECT_TRUE(
      fails_with_message(fs().append_file(RelPath{}, more), FsMessage::IsAFolder, target().root()));
  EXPECT_TRUE(fails_on_path(fs().append_file(RelPath{"locked"}, more),
                            FsErrorKind::PermissionDenied, abs(RelPath{"locked"})));
  EXPECT_TRUE(fails_with_message(fs().append_file(RelPath{"link"}, more),
                                 FsMessage::LinkUnsupported, abs(RelPath{"link"})));
  EXPECT_EQ(content_of(fs(), RelPath{"locked"}), "old");
  EXPECT_EQ(content_of(fs(), RelPath{"target"}), "t");
}

// A read-only file must be synced as well, so an implementation cannot count on opening the file
// for writing. A folder gives the system's IsADirectory here, not the IsAFolder message that
// read_at and append_file use.
TEST_P(FsContract, SyncFileFlushesFilesAndRefusesTheRest) {
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "data"));
  ASSERT_TRUE(write_file(fs(), RelPath{"ro"}, "data"));
  ASSERT_TRUE(fs().set_readonly(RelPath{"ro"}, true));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  target().make_link(RelPath{"link"}, "f");

  EXPECT_TRUE(fs().sync_file(RelPath{"f"}));
  EXPECT_TRUE(fs().sync_file(RelPath{"ro"}));
  EXPECT_EQ(content_of(fs(), RelPath{"f"}), "data");
  EXPECT_TRUE(fails_on_path(fs().sync_file(RelPath{"missing"}), FsErrorKind::NotFound,
                            abs(RelPath{"missing"})));
  EXPECT_TRUE(fails_on_path(fs().sync_file(RelPath{"dir"}), FsErrorKind::IsADirectory,
                            abs(RelPath{"dir"})));
  EXPECT_TRUE(fails_with_message(fs().sync_file(RelPath{"link"}), FsMessage::LinkUnsupported,
                                 abs(RelPath{"link"})));
}

// One call makes one level: "x/y" fails with NotFound when "x" is missing, and "x" is not made on
// the way.
TEST_P(FsContract, CreateDirMakesExactlyOneFolder) {
  ASSERT_TRUE(fs().create_dir(RelPath{"a"}));
  ASSERT_TRUE(fs().create_dir(RelPath{"a", "b"}));
  EXPECT_EQ(meta_of(fs(), RelPath{"a", "b"})->kind, FsEntryKind::Dir);
  EXPECT_TRUE(fails_on_path(fs().create_dir(RelPath{"x", "y"}), FsErrorKind::NotFound,
                            abs(RelPath{"x", "y"})));
  EXPECT_FALSE(meta_of(fs(), RelPath{"x"}).has_value());

  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "keep"));
  target().make_link(RelPath{"link"}, "a");
  // A folder already there is an error and not a silent success, so callers can tell who created
  // it. A link to a folder counts as taken in the same way.
  for (const RelPath& taken : {RelPath{"a"}, RelPath{"a", "b"}, RelPath{"file"}, RelPath{"link"}}) {
    EXPECT_TRUE(fails_on_path(fs().create_dir(taken), FsErrorKind::AlreadyExists, abs(taken)))
        << taken.text();
  }
  EXPECT_TRUE(
      fails_on_path(fs().create_dir(RelPath{}), FsErrorKind::AlreadyExists, target().root()));
  EXPECT_EQ(content_of(fs(), RelPath{"file"}), "keep");
}

// --- rename -------------------------------------------------------------------------------

TEST_P(FsContract, RenameMovesEntriesKeepingContentAndIdentity) {
  // The metadata is taken before the moves, so identity can be compared afterwards. "a.txt" is
  // moved twice, first within its folder and then into another, and must arrive with the same
  // file_id.
  ASSERT_TRUE(write_file(fs(), RelPath{"a.txt"}, "alpha"));
  ASSERT_TRUE(write_file(fs(), RelPath{"ro.txt"}, "read only"));
  ASSERT_TRUE(fs().set_readonly(RelPath{"ro.txt"}, true));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "inner"}, "in"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dest"}));
  const FsMeta a = *meta_of(fs(), RelPath{"a.txt"});
  const FsMeta ro = *meta_of(fs(), RelPath{"ro.txt"});
  const FsMeta dir = *meta_of(fs(), RelPath{"dir"});

  ASSERT_TRUE(fs().rename(RelPath{"a.txt"}, RelPath{"b.txt"}));
  ASSERT_TRUE(fs().rename(RelPath{"b.txt"}, RelPath{"dest", "c.txt"}));
  ASSERT_TRUE(fs().rename(RelPath{"ro.txt"}, RelPath{"dest", "ro2.txt"}));
  ASSERT_TRUE(fs().rename(RelPath{"dir"}, RelPath{"dest", "moved"}));

  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("dest"));
  EXPECT_THAT(listed(fs(), RelPath{"dest"}), ElementsAre("c.txt", "moved", "ro2.txt"));
  EXPECT_EQ(content_of(fs(), RelPath{"dest", "c.txt"}), "alpha");
  EXPECT_EQ(content_of(fs(), RelPath{"dest", "moved", "inner"}), "in");
  const FsMeta c = *meta_of(fs(), RelPath{"dest", "c.txt"});
  EXPECT_EQ(c.file_id, a.file_id);
  EXPECT_EQ(c.size, a.size);
  const FsMeta ro2 = *meta_of(fs(), RelPath{"dest", "ro2.txt"});
  EXPECT_EQ(ro2.file_id, ro.file_id);
  // Rename keeps the read-only flag, and having it set does not block the move. set_aside differs
  // in this: it clears the flag in the moved copy.
  EXPECT_TRUE(ro2.readonly);
  EXPECT_EQ(meta_of(fs(), RelPath{"dest", "moved"})->file_id, dir.file_id);
}

// Only its durability differs from a rename's, which no test here can see; what it moves, keeps
// and refuses must be the same.
TEST_P(FsContract, PlaceStagedMovesAStagedFileIntoPlaceAndNeverReplaces) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"staging"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"staging", "dl-1"}, "downloaded"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dest"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dest", "taken"}, "theirs"));
  const FsMeta staged = *meta_of(fs(), RelPath{"staging", "dl-1"});

  // The refusals come first and must each leave "staging/dl-1" in place, because the successful
  // call further down still needs it.
  EXPECT_TRUE(
      fails_with_message(fs().place_staged(RelPath{"staging", "dl-1"}, RelPath{"dest", "taken"}),
                         FsMessage::TargetExists, abs(RelPath{"dest", "taken"})));
  // The destination's parent is what is missing, yet the path in the message is the source, just
  // as with rename.
  EXPECT_TRUE(fails_on_path(fs().place_staged(RelPath{"staging", "dl-1"}, RelPath{"none", "f"}),
                            FsErrorKind::NotFound, abs(RelPath{"staging", "dl-1"})));
  EXPECT_TRUE(
      fails_with_message(fs().place_staged(RelPath{"staging", "gone"}, RelPath{"dest", "f"}),
                         FsMessage::NotFound, abs(RelPath{"staging", "gone"})));
  EXPECT_TRUE(fails_with_message(fs().place_staged(RelPath{"staging", "dl-1"}, RelPath{}),
                                 FsMessage::RenameRoot));
  EXPECT_EQ(content_of(fs(), RelPath{"dest", "taken"}), "theirs");

  ASSERT_TRUE(fs().place_staged(RelPath{"staging", "dl-1"}, RelPath{"dest", "new"}));
  EXPECT_THAT(listed(fs(), RelPath{"staging"}), IsEmpty());
  EXPECT_THAT(listed(fs(), RelPath{"dest"}), ElementsAre("new", "taken"));
  EXPECT_EQ(content_of(fs(), RelPath{"dest", "new"}), "downloaded");
  // The same id shows that the staged file itself was moved and not copied.
  EXPECT_EQ(meta_of(fs(), RelPath{"dest", "new"})->file_id, staged.file_id);
}

// A plain check for a taken target would find the source itself and refuse. The same entry at both
// ends is the one case where a target that exists is accepted.
TEST_P(FsContract, RenameOntoItselfSucceedsAndChangesNothing) {
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "same"));
  const FsMeta before = *meta_of(fs(), RelPath{"f"});
  ASSERT_TRUE(fs().rename(RelPath{"f"}, RelPath{"f"}));
  EXPECT_EQ(meta_of(fs(), RelPath{"f"}), before);
  EXPECT_EQ(content_of(fs(), RelPath{"f"}), "same");
}

// POSIX rename silently replaces a file with a file and an empty folder with a folder, so "file"
// and "emptydir" are the cases where the system call alone would lose data. Links count as taken
// too, even when they point to nothing.
TEST_P(FsContract, RenameNeverReplacesATakenTarget) {
  ASSERT_TRUE(write_file(fs(), RelPath{"from"}, "mine"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dirfrom"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "theirs"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(make_dir(fs(), RelPath{"emptydir"}));
  target().make_link(RelPath{"link"}, "file");
  target().make_link(RelPath{"dangling"}, "nowhere");

  for (const RelPath& source : {RelPath{"from"}, RelPath{"dirfrom"}}) {
    for (const char* taken : {"file", "dir", "emptydir", "link", "dangling"}) {
      EXPECT_TRUE(fails_with_message(fs().rename(source, RelPath{taken}), FsMessage::TargetExists,
                                     abs(RelPath{taken})))
          << source.text() << " onto " << taken;
    }
  }
  EXPECT_EQ(content_of(fs(), RelPath{"from"}), "mine");
  EXPECT_EQ(content_of(fs(), RelPath{"file"}), "theirs");
  // Both sources are still listed beside the targets, so no refused move got halfway.
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("dir", "dirfrom", "emptydir", "file", "from"));
  auto links = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(links);
  EXPECT_THAT(links->links, UnorderedElementsAre("link", "dangling"));
}

// The empty path is refused at either end, and at both ends at once, with a message that carries
// no path.
TEST_P(FsContract, RenameRefusesTheRootAndAMissingSource) {
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "x"));
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{}, RelPath{"x"}), FsMessage::RenameRoot));
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"f"}, RelPath{}), FsMessage::RenameRoot));
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{}, RelPath{}), FsMessage::RenameRoot));
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"gone"}, RelPath{"x"}), FsMessage::NotFound,
                                 abs(RelPath{"gone"})));
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"gone", "deeper"}, RelPath{"x"}),
                                 FsMessage::NotFound, abs(RelPath{"gone", "deeper"})));
  // Source and target are equal but absent: the shortcut for a rename onto itself must not turn a
  // missing source into a success.
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"gone"}, RelPath{"gone"}), FsMessage::NotFound,
                                 abs(RelPath{"gone"})));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("f"));
}

TEST_P(FsContract, RenameFailsIntoAMissingParentOrAFolderOwnSubtree) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"d"}));
  ASSERT_TRUE(make_dir(fs(), RelPath{"d", "sub"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"d", "sub", "f"}, "x"));
  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "y"));

  // The error of a failed move names the source, also when the reason lies with the target's
  // parent.
  EXPECT_TRUE(fails_on_path(fs().rename(RelPath{"file"}, RelPath{"none", "file"}),
                            FsErrorKind::NotFound, abs(RelPath{"file"})));
  // Moving a folder below itself would cut it off from the tree. Both a target deep in the subtree
  // and a direct child of the folder must give an error, and the tree must stay as it was.
  EXPECT_TRUE(fails_on_path(fs().rename(RelPath{"d"}, RelPath{"d", "sub", "d"}), FsErrorKind::Other,
                            abs(RelPath{"d"})));
  EXPECT_TRUE(fails_on_path(fs().rename(RelPath{"d"}, RelPath{"d", "inside"}), FsErrorKind::Other,
                            abs(RelPath{"d"})));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("d", "file"));
  EXPECT_THAT(listed(fs(), RelPath{"d"}), ElementsAre("sub"));
  EXPECT_EQ(content_of(fs(), RelPath{"d", "sub", "f"}), "x");
}

// The position of the link decides. As the last component of the source it is the entry being
// moved; in front of another component, at the source or at the target, it is refused by name.
TEST_P(FsContract, RenameMovesALinkItselfAndNeverMovesThroughOne) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"real"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"real", "f"}, "x"));
  ASSERT_TRUE(write_file(fs(), RelPath{"g"}, "y"));
  target().make_link(RelPath{"link"}, "real");

  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"link", "f"}, RelPath{"f2"}),
                                 FsMessage::LinkUnsupported, abs(RelPath{"link"})));
  EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"g"}, RelPath{"link", "g"}),
                                 FsMessage::LinkUnsupported, abs(RelPath{"link"})));
  EXPECT_THAT(listed(fs(), RelPath{"real"}), ElementsAre("f"));

  // The link appears among the links of "real" and not as a folder, so the link itself was moved
  // rather than what it points to.
  ASSERT_TRUE(fs().rename(RelPath{"link"}, RelPath{"real", "link2"}));
  auto inside = fs().read_dir_detailed(RelPath{"real"});
  ASSERT_TRUE(inside);
  EXPECT_EQ(names_of(inside->entries), std::vector<std::string>{"f"});
  EXPECT_THAT(inside->links, ElementsAre("link2"));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("g", "real"));
}

// On a volume that ignores letter case the new spelling already finds the source itself. The check
// for a taken target must recognize this by identity and still carry out the rename, so that the
// listing shows the new spelling.
TEST_P(FsContract, RenameChangingOnlyLetterCase) {
  ASSERT_TRUE(write_file(fs(), RelPath{"Report.txt"}, "r"));
  const FsMeta before = *meta_of(fs(), RelPath{"Report.txt"});
  ASSERT_TRUE(fs().rename(RelPath{"Report.txt"}, RelPath{"report.txt"}));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("report.txt"));
  EXPECT_EQ(meta_of(fs(), RelPath{"report.txt"})->file_id, before.file_id);

  // A separate entry with the other spelling is another file: never replaced.
  auto probe = fs().metadata(RelPath{"REPORT.TXT"});
  ASSERT_TRUE(probe);
  if (!probe->has_value()) {  // a volume that tells letter cases apart
    ASSERT_TRUE(write_file(fs(), RelPath{"REPORT.TXT"}, "other"));
    EXPECT_TRUE(fails_with_message(fs().rename(RelPath{"report.txt"}, RelPath{"REPORT.TXT"}),
                                   FsMessage::TargetExists, abs(RelPath{"REPORT.TXT"})));
    EXPECT_EQ(content_of(fs(), RelPath{"report.txt"}), "r");
    EXPECT_EQ(content_of(fs(), RelPath{"REPORT.TXT"}), "other");
  }
}

// --- removing -----------------------------------------------------------------------------

TEST_P(FsContract, RemoveFileDeletesFilesAndLinksOnly) {
  // A link is removed as an entry of its own whatever it points to, also when that is a folder.
  // The targets are read back to show that the removal did not reach them.
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "x"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"dir", "kept"}, "k"));
  ASSERT_TRUE(write_file(fs(), RelPath{"target"}, "t"));
  target().make_link(RelPath{"filelink"}, "target");
  target().make_link(RelPath{"dirlink"}, "dir");
  target().make_link(RelPath{"dangling"}, "nowhere");

  ASSERT_TRUE(fs().remove_file(RelPath{"f"}));
  ASSERT_TRUE(fs().remove_file(RelPath{"filelink"}));
  ASSERT_TRUE(fs().remove_file(RelPath{"dirlink"}));
  ASSERT_TRUE(fs().remove_file(RelPath{"dangling"}));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("dir", "target"));
  EXPECT_EQ(content_of(fs(), RelPath{"target"}), "t");
  EXPECT_THAT(listed(fs(), RelPath{"dir"}), ElementsAre("kept"));
  auto links = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(links);
  EXPECT_THAT(links->links, IsEmpty());

  EXPECT_TRUE(fails_with_message(fs().remove_file(RelPath{"dir"}), FsMessage::IsAFolder,
                                 abs(RelPath{"dir"})));
  EXPECT_TRUE(
      fails_with_message(fs().remove_file(RelPath{}), FsMessage::IsAFolder, target().root()));
  // "f" was removed above, so a second removal fails with NotFound instead of passing silently. A
  // missing parent gives the same message with the full path.
  EXPECT_TRUE(
      fails_with_message(fs().remove_file(RelPath{"f"}), FsMessage::NotFound, abs(RelPath{"f"})));
  EXPECT_TRUE(fails_with_message(fs().remove_file(RelPath{"no", "f"}), FsMessage::NotFound,
                                 abs(RelPath{"no", "f"})));
}

// On POSIX systems removing a file depends on the rights of its folder and not on the file's own,
// so unlink would go through. The refusal has to come from an explicit check of the flag, and it
// must lift as soon as the flag is cleared.
TEST_P(FsContract, RemoveFileRefusesAReadOnlyFileUntilItIsCleared) {
  ASSERT_TRUE(write_file(fs(), RelPath{"ro"}, "precious"));
  ASSERT_TRUE(fs().set_readonly(RelPath{"ro"}, true));
  EXPECT_TRUE(fails_with_message(fs().remove_file(RelPath{"ro"}), FsMessage::ReadOnlyFile,
                                 abs(RelPath{"ro"})));
  EXPECT_EQ(content_of(fs(), RelPath{"ro"}), "precious");
  ASSERT_TRUE(fs().set_readonly(RelPath{"ro"}, false));
  EXPECT_TRUE(fs().remove_file(RelPath{"ro"}));
  EXPECT_FALSE(meta_of(fs(), RelPath{"ro"}).has_value());
}

// A link to a folder counts as no folder here; remove_file is the call that takes it away. The
// full folder gives the system's DirNotEmpty with its path, while the other refusals use table
// messages.
TEST_P(FsContract, RemoveDirRemovesOnlyEmptyRealFolders) {
  ASSERT_TRUE(make_dir(fs(), RelPath{"empty"}));
  ASSERT_TRUE(make_dir(fs(), RelPath{"full"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"full", "f"}, "x"));
  ASSERT_TRUE(write_file(fs(), RelPath{"file"}, "y"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"real"}));
  target().make_link(RelPath{"link"}, "real");

  ASSERT_TRUE(fs().remove_dir(RelPath{"empty"}));
  EXPECT_TRUE(fails_on_path(fs().remove_dir(RelPath{"full"}), FsErrorKind::DirNotEmpty,
                            abs(RelPath{"full"})));
  EXPECT_TRUE(fails_with_message(fs().remove_dir(RelPath{"file"}), FsMessage::NotAFolder,
                                 abs(RelPath{"file"})));
  EXPECT_TRUE(fails_with_message(fs().remove_dir(RelPath{"link"}), FsMessage::NotAFolder,
                                 abs(RelPath{"link"})));
  EXPECT_TRUE(fails_with_message(fs().remove_dir(RelPath{"empty"}), FsMessage::NotFound,
                                 abs(RelPath{"empty"})));
  // The root may not be removed, and its message carries no path.
  EXPECT_TRUE(fails_with_message(fs().remove_dir(RelPath{}), FsMessage::RemoveRoot));

  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("file", "full", "real"));
  EXPECT_THAT(listed(fs(), RelPath{"full"}), ElementsAre("f"));
  auto links = fs().read_dir_detailed(RelPath{});
  ASSERT_TRUE(links);
  EXPECT_THAT(links->links, ElementsAre("link"));
}

// --- trash --------------------------------------------------------------------------------

TEST_P(FsContract, DeleteToTrashTakesFilesAndTreesAway) {
  // Unlike remove_dir, this takes a folder with its whole content in one call. The test looks only
  // at what is left below the root; the tests after it, which turn the recycle bin off, check
  // where entries arrive.
  ASSERT_TRUE(write_file(fs(), RelPath{"f.txt"}, "x"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"tree"}));
  ASSERT_TRUE(make_dir(fs(), RelPath{"tree", "sub"}));
  ASSERT_TRUE(write_file(fs(), RelPath{"tree", "sub", "g"}, "y"));
  ASSERT_TRUE(write_file(fs(), RelPath{"kept"}, "z"));

  ASSERT_TRUE(fs().delete_to_trash(RelPath{"f.txt"}));
  ASSERT_TRUE(fs().delete_to_trash(RelPath{"tree"}));
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("kept"));

  EXPECT_TRUE(fails_with_message(fs().delete_to_trash(RelPath{"f.txt"}), FsMessage::NotFound,
                                 abs(RelPath{"f.txt"})));
  EXPECT_TRUE(fails_with_message(fs().delete_to_trash(RelPath{}), FsMessage::TrashRoot));
  EXPECT_EQ(content_of(fs(), RelPath{"kept"}), "z");
}

// Both areas are offered, so the test also fixes their order: the fallback area is used and the
// local copies stay empty. The entry keeps its folder, "docs", inside the area.
TEST_P(FsContract, WithoutARecycleBinDeletionsGoToTheFallbackArea) {
  FsContractTarget* t =
      target_with({.local_copies_area = true, .no_recycle_bin = true, .trash_fallback_area = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  ASSERT_TRUE(make_dir(fs, RelPath{"docs"}));
  ASSERT_TRUE(write_file(fs, RelPath{"docs", "a.txt"}, "first"));
  ASSERT_TRUE(fs.delete_to_trash(RelPath{"docs", "a.txt"}));
  // The same name is deleted twice. The second copy must not replace the first, so it gets a
  // number before the extension: "a (2).txt".
  ASSERT_TRUE(write_file(fs, RelPath{"docs", "a.txt"}, "second"));
  ASSERT_TRUE(fs.delete_to_trash(RelPath{"docs", "a.txt"}));
  EXPECT_THAT(listed(fs, RelPath{"docs"}), IsEmpty());

  const std::string area = t->trash_fallback_dir();
  EXPECT_EQ(t->read_absolute(area + "/docs/a.txt"), "first");
  EXPECT_EQ(t->read_absolute(area + "/docs/a (2).txt"), "second");
  // The local-copies area was not used while the fallback exists.
  EXPECT_FALSE(t->stat_absolute(t->local_copies_dir() + "/docs").has_value());
}

// With neither a bin nor a fallback, the local-copies area takes the deletion. A folder arrives
// with its content under the same relative path.
TEST_P(FsContract, WithoutARecycleBinOrFallbackDeletionsGoToTheLocalCopies) {
  FsContractTarget* t = target_with({.local_copies_area = true, .no_recycle_bin = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  ASSERT_TRUE(make_dir(fs, RelPath{"tree"}));
  ASSERT_TRUE(write_file(fs, RelPath{"tree", "f"}, "x"));
  ASSERT_TRUE(fs.delete_to_trash(RelPath{"tree"}));
  EXPECT_THAT(listed(fs, RelPath{}), IsEmpty());
  EXPECT_EQ(t->read_absolute(t->local_copies_dir() + "/tree/f"), "x");
}

// When there is nowhere to keep the entry, deletion fails and the file stays: delete_to_trash
// never falls back to removing it for good.
TEST_P(FsContract, WithoutARecycleBinOrAnyAreaTheEntryStays) {
  FsContractTarget* t = target_with({.no_recycle_bin = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  ASSERT_TRUE(write_file(fs, RelPath{"f"}, "x"));
  // The path is built from the second target's root; abs() would give one below the default
  // target.
  EXPECT_TRUE(fails_with_message(fs.delete_to_trash(RelPath{"f"}), FsMessage::NoAreaOnVolume,
                                 platform::join_under(t->root(), RelPath{"f"})));
  EXPECT_EQ(content_of(fs, RelPath{"f"}), "x");
}

// --- read-only ----------------------------------------------------------------------------

TEST_P(FsContract, SetReadonlySetsAndClearsOnFilesOnly) {
  // The flag is for files alone. A link gives NotAFile and not LinkUnsupported, even though it
  // points to a file, and so do a folder and the root.
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "x"));
  ASSERT_TRUE(make_dir(fs(), RelPath{"dir"}));
  target().make_link(RelPath{"link"}, "f");

  ASSERT_TRUE(fs().set_readonly(RelPath{"f"}, true));
  EXPECT_TRUE(meta_of(fs(), RelPath{"f"})->readonly);
  ASSERT_TRUE(fs().set_readonly(RelPath{"f"}, true));  // twice is fine
  EXPECT_TRUE(meta_of(fs(), RelPath{"f"})->readonly);
  ASSERT_TRUE(fs().set_readonly(RelPath{"f"}, false));
  EXPECT_FALSE(meta_of(fs(), RelPath{"f"})->readonly);
  EXPECT_EQ(content_of(fs(), RelPath{"f"}), "x");

  for (const RelPath& not_a_file : {RelPath{"dir"}, RelPath{"link"}}) {
    EXPECT_TRUE(fails_with_message(fs().set_readonly(not_a_file, true), FsMessage::NotAFile,
                                   abs(not_a_file)))
        << not_a_file.text();
  }
  EXPECT_TRUE(
      fails_with_message(fs().set_readonly(RelPath{}, true), FsMessage::NotAFile, target().root()));
  EXPECT_TRUE(fails_with_message(fs().set_readonly(RelPath{"gone"}, true), FsMessage::NotFound,
                                 abs(RelPath{"gone"})));
  EXPECT_FALSE(meta_of(fs(), RelPath{"dir"})->readonly);
}

// --- set aside ----------------------------------------------------------------------------

TEST_P(FsContract, SetAsideNeedsAnArea) {
  // The default target has no local-copies area. All three paths therefore get the same message,
  // which names no path, even though the root and a missing entry have errors of their own once an
  // area exists.
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "x"));
  // The area is asked for first, before the root and the path.
  for (const RelPath& path : {RelPath{"f"}, RelPath{}, RelPath{"gone"}}) {
    EXPECT_TRUE(fails_with_message(fs().set_aside(path), FsMessage::NoLocalCopiesArea))
        << path.text();
  }
  EXPECT_EQ(content_of(fs(), RelPath{"f"}), "x");
}

TEST_P(FsContract, SetAsideKeepsTheFolderAndFindsAFreeName) {
  // The local-copies area is what set_aside moves entries into; without it the call stops at
  // NoLocalCopiesArea.
  FsContractTarget* t = target_with({.local_copies_area = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  const std::string area = t->local_copies_dir();
  ASSERT_TRUE(make_dir(fs, RelPath{"docs"}));

  // The expected name is also the file's content, so reading the returned path shows that each
  // round's file landed under its own number and that none replaced an earlier one.
  for (const char* expected : {"a.txt", "a (2).txt", "a (3).txt"}) {
    ASSERT_TRUE(write_file(fs, RelPath{"docs", "a.txt"}, expected));
    auto moved = fs.set_aside(RelPath{"docs", "a.txt"});
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(*moved, area + "/docs/" + expected);
    EXPECT_EQ(t->read_absolute(*moved), expected);
  }
  EXPECT_THAT(listed(fs, RelPath{"docs"}), IsEmpty());

  // The number goes before the last dot: "report.final.pdf" splits into "report.final" and ".pdf".
  // A dot that opens the name starts no extension, so ".env" is numbered at the end like "README".
  // In "trailing." the extension is the dot alone and the number stands before it.
  const struct {
    const char* name;
    const char* second;
  } names[] = {
      {"report.final.pdf", "report.final (2).pdf"},
      {".env", ".env (2)"},
      {"README", "README (2)"},
      {"trailing.", "trailing (2)."},
  };
  for (const auto& n : names) {
    // The first round takes the plain name and leaves it occupied, which is what forces the number
    // in the second.
    for (const std::string& expected : {std::string(n.name), std::string(n.second)}) {
      ASSERT_TRUE(write_file(fs, RelPath{n.name}, "v"));
      auto moved = fs.set_aside(RelPath{n.name});
      ASSERT_TRUE(moved) << moved.error().message;
      EXPECT_EQ(*moved, area + "/" + expected);
    }
  }
}

// An entry set aside earlier may hold, in the area, the name of a folder a later entry's path
// passes through (a file "a/b" set aside, then a folder made in its place and its content set
// aside): the later entry goes on to the folder's next free number and both are kept.
TEST_P(FsContract, SetAsideGoesOnBesideAnEntryHoldingTheNameOfAFolderOnItsPath) {
  FsContractTarget* t = target_with({.local_copies_area = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  const std::string area = t->local_copies_dir();
  ASSERT_TRUE(make_dir(fs, RelPath{"a"}));
  // Two files of the same name leave "b.d" and "b (2).d" in the area as files, so neither can
  // serve as a folder for what follows.
  for (const char* content : {"first", "second"}) {
    ASSERT_TRUE(write_file(fs, RelPath{"a", "b.d"}, content));
    ASSERT_TRUE(fs.set_aside(RelPath{"a", "b.d"}));
  }
  ASSERT_TRUE(make_dir(fs, RelPath{"a", "b.d"}));
  ASSERT_TRUE(make_dir(fs, RelPath{"a", "b.d", "sub"}));
  ASSERT_TRUE(write_file(fs, RelPath{"a", "b.d", "sub", "c"}, "c"));
  ASSERT_TRUE(write_file(fs, RelPath{"a", "b.d", "e"}, "e"));

  // The order matters, as each case builds on the one before. For "b.d/sub/c" the names "b.d" and
  // "b (2).d" are files, so "b (3).d" is made as a folder. For "b.d/e" that folder already exists
  // and is used again. When the folder "b.d" itself moves, 3 is taken and it becomes "b (4).d".
  const struct {
    RelPath path;
    std::string placed;
  } cases[] = {
      {RelPath{"a", "b.d", "sub", "c"}, area + "/a/b (3).d/sub/c"},
      {RelPath{"a", "b.d", "e"}, area + "/a/b (3).d/e"},
      {RelPath{"a", "b.d"}, area + "/a/b (4).d"},  // the folder itself takes the next free name
  };
  for (const auto& c : cases) {
    auto moved = fs.set_aside(c.path);
    ASSERT_TRUE(moved) << c.path.text() << ": " << moved.error().message;
    EXPECT_EQ(*moved, c.placed);
  }
  EXPECT_EQ(t->read_absolute(area + "/a/b.d"), "first");
  EXPECT_EQ(t->read_absolute(area + "/a/b (2).d"), "second");
  EXPECT_EQ(t->read_absolute(area + "/a/b (3).d/sub/c"), "c");
  EXPECT_EQ(t->read_absolute(area + "/a/b (3).d/e"), "e");
  EXPECT_THAT(listed(fs, RelPath{"a"}), IsEmpty());
}

// A copy set aside must be free to edit and remove, so the flag is cleared on a single file and on
// files at any depth of a moved folder.
TEST_P(FsContract, SetAsideClearsReadOnlyInTheMovedCopy) {
  FsContractTarget* t = target_with({.local_copies_area = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  ASSERT_TRUE(write_file(fs, RelPath{"ro.txt"}, "r"));
  ASSERT_TRUE(fs.set_readonly(RelPath{"ro.txt"}, true));
  ASSERT_TRUE(make_dir(fs, RelPath{"tree"}));
  ASSERT_TRUE(make_dir(fs, RelPath{"tree", "sub"}));
  ASSERT_TRUE(write_file(fs, RelPath{"tree", "sub", "deep"}, "d"));
  ASSERT_TRUE(fs.set_readonly(RelPath{"tree", "sub", "deep"}, true));
  ASSERT_TRUE(write_file(fs, RelPath{"tree", "top"}, "t"));
  ASSERT_TRUE(fs.set_readonly(RelPath{"tree", "top"}, true));
  // The pass over the moved tree meets a link among its entries, and the move must succeed all the
  // same.
  t->make_link(RelPath{"tree", "link"}, "top");

  auto file = fs.set_aside(RelPath{"ro.txt"});
  ASSERT_TRUE(file) << file.error().message;
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(t->stat_absolute(*file).has_value());
  EXPECT_FALSE(t->stat_absolute(*file)->readonly);
  EXPECT_EQ(t->read_absolute(*file), "r");

  auto tree = fs.set_aside(RelPath{"tree"});
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, t->local_copies_dir() + "/tree");
  for (const char* inner : {"/sub/deep", "/top"}) {
    auto meta = t->stat_absolute(*tree + inner);
    ASSERT_TRUE(meta.has_value()) << inner;
    EXPECT_FALSE(meta->readonly) << inner;
  }
  EXPECT_THAT(listed(fs, RelPath{}), IsEmpty());
}

// With an area in place the path is examined: the root has a message of its own and a missing
// entry gives NotFound. The last check shows that nothing was prepared in the area for an entry
// that does not exist.
TEST_P(FsContract, SetAsideRefusesTheRootAndAMissingPath) {
  FsContractTarget* t = target_with({.local_copies_area = true});
  if (IsSkipped()) return;
  FileSystem& fs = t->fs();
  EXPECT_TRUE(fails_with_message(fs.set_aside(RelPath{}), FsMessage::SetAsideRoot));
  EXPECT_TRUE(fails_with_message(fs.set_aside(RelPath{"gone"}), FsMessage::NotFound,
                                 platform::join_under(t->root(), RelPath{"gone"})));
  EXPECT_FALSE(t->stat_absolute(t->local_copies_dir() + "/gone").has_value());
}

// --- root -----------------------------------------------------------------------------------

TEST_P(FsContract, RootLengthAndTextDescribeTheRoot) {
  // root_len must be the length of the very text that root_text gives, since callers may use it to
  // cut the root off absolute paths. Writing below the root changes neither.
  EXPECT_EQ(fs().root_text(), target().root());
  EXPECT_EQ(fs().root_len(), target().root().size());
  ASSERT_TRUE(write_file(fs(), RelPath{"f"}, "x"));
  EXPECT_EQ(fs().root_text(), target().root());
}

// --- several callers at once ------------------------------------------------------------------

TEST_P(FsContract, CallersOnTheirOwnPathsDoNotInterfere) {
  constexpr int kThreads = 8;
  constexpr int kFiles = 25;
  ASSERT_TRUE(make_dir(fs(), RelPath{"done"}));
  // Counts the 8 writers and the reader, so that all 9 threads start together.
  std::latch start(kThreads + 1);
  std::atomic<int> failures{0};
  std::atomic<bool> writers_done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = fmt::format("t{}_{}", t, i);
        // Pads an empty text with 'x' to a width of `i`: thread 2, file 3 gives "t2_3:xxx". Each
        // content thus names its file and has a length that depends on `i`, so content from
        // another thread's file would be noticed.
        const std::string content = fmt::format("{}:{:x<{}}", name, "", i);
        // The steps are chained so that the first failure ends the round, and the outcome is only
        // counted here; the count is checked on the main thread after the joins. An absent entry
        // is replaced by a default FsMeta, so the size comparison needs no dereference of an empty
        // optional.
        bool ok = write_file(fs(), RelPath{name}, content) &&
                  content_of(fs(), RelPath{name}) == content &&
                  fs().rename(RelPath{name}, RelPath{"done", name}).has_value() &&
                  meta_of(fs(), RelPath{"done", name}).value_or(FsMeta{}).size == content.size();
        if (!ok) failures.fetch_add(1);
      }
    });
  }
  // A reader lists the folders while they change; every listing must succeed.
  std::thread reader([&] {
    start.arrive_and_wait();
    while (!writers_done.load()) {
      if (!fs().read_dir(RelPath{}) || !fs().read_dir_detailed(RelPath{"done"})) {
        failures.fetch_add(1);
      }
    }
  });
  for (std::thread& th : threads) th.join();
  // Has to come after the writers are joined and before the reader is: the reader loops until it
  // sees this flag, so joining it first would never return.
  writers_done.store(true);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_THAT(listed(fs(), RelPath{}), ElementsAre("done"));
  auto done = fs().read_dir(RelPath{"done"});
  ASSERT_TRUE(done);
  // 8 threads with 25 files each make 200 entries, so no rename was lost and no name was taken
  // twice.
  EXPECT_EQ(done->size(), static_cast<std::size_t>(kThreads * kFiles));
  for (const DirEntry& e : *done) {
    // Compares the start of the content up to the colon, "t2_3:" for the entry "t2_3". The colon
    // keeps "t2_1" from matching the content of "t2_10".
    EXPECT_EQ(content_of(fs(), RelPath{"done", e.name}).substr(0, e.name.size() + 1), e.name + ":");
  }
}

// Checking for the name and then creating it as two separate steps would let two threads win. Ten
// rounds with fresh names give the race ten chances to show.
TEST_P(FsContract, RacingCreatesOfOneNameLetExactlyOneWin) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    const RelPath file{"file" + std::to_string(round)};
    const RelPath dir{"dir" + std::to_string(round)};
    // A latch cannot be reset, so each round has its own.
    std::latch start(kThreads);
    // Files and folders are counted apart, as each thread tries both. A loser must get
    // AlreadyExists; a different error goes into `other_errors` and fails the round even when
    // there was one winner.
    std::atomic<int> files_won{0}, dirs_won{0}, other_errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto f = fs().create_new_file(file);
        auto d = fs().create_dir(dir);
        if (f)
          files_won.fetch_add(1);
        else if (f.error().kind != FsErrorKind::AlreadyExists)
          other_errors.fetch_add(1);
        if (d)
          dirs_won.fetch_add(1);
        else if (d.error().kind != FsErrorKind::AlreadyExists)
          other_errors.fetch_add(1);
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(files_won.load(), 1) << "round " << round;
    EXPECT_EQ(dirs_won.load(), 1) << "round " << round;
    EXPECT_EQ(other_errors.load(), 0) << "round " << round;
  }
}

// The target does not exist at the start, so each of the 8 threads may find it free. A check
// followed by a replacing rename would let a later thread overwrite the winner's file.
TEST_P(FsContract, RacingRenamesOntoOneTargetNeverReplace) {
  constexpr int kThreads = 8;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(
        write_file(fs(), RelPath{"src" + std::to_string(t)}, "content " + std::to_string(t)));
  }
  std::latch start(kThreads);
  std::atomic<int> won{0}, refused{0};
  std::atomic<int> winner{-1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      auto r = fs().rename(RelPath{"src" + std::to_string(t)}, RelPath{"target"});
      // An error other than AlreadyExists is counted in neither total, so `refused` then stays
      // below 7 and the check after the joins fails.
      if (r) {
        won.fetch_add(1);
        winner.store(t);
      } else if (r.error().kind == FsErrorKind::AlreadyExists) {
        refused.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // Fatal, since `winner` has a meaning only with exactly one success: it is -1 after none, and
  // after several it holds whichever thread stored last.
  ASSERT_EQ(won.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  // Each source holds its thread's number, so the content of the target has to match the thread
  // that reported success.
  EXPECT_EQ(content_of(fs(), RelPath{"target"}), "content " + std::to_string(winner.load()));
  // Every loser still has its file: nothing was overwritten.
  for (int t = 0; t < kThreads; ++t) {
    if (t == winner.load()) continue;
    EXPECT_EQ(content_of(fs(), RelPath{"src" + std::to_string(t)}), "content " + std::to_string(t));
  }
}

}  // namespace
}  // namespace test_support
