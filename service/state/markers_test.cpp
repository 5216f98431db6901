#include "service/state/markers.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs/posix_fd.h"
#include "platform/fs/posix_test_support.h"
#include "service/state/state_file.h"
#include "testing/expected_matchers.h"

namespace service::state {
namespace {
namespace state_markers_test {

using platform::std_fs::test::ScratchDir;
using ::testing::Field;
using ::testing::Optional;
using testing_support::IsErrorThat;
using testing_support::IsOk;

const RootMarker kMarker{"https://archivio.example", "anna@example.it"};

TEST(StateMarkers, ReadingRulesOverBothTextForms) {
  struct Case {
    std::string text;
    bool reads;  // as kMarker
  };
  const std::string url = R"("https://archivio.example")";
  const std::string mail = R"("anna@example.it")";
  const std::vector<Case> cases = {
      {R"({"server_url":)" + url + R"(,"email":)" + mail + "}", true},
      {"{\n  \"email\": " + mail + ",\n  \"server_url\": " + url + "\n}", true},
      {R"({"server_url":)" + url + R"(,"x":{"a":[[1,{"b":null}],"t"]},"email":)" + mail +
           R"(,"y":[true,false,1.5e3,-2]})",
       true},
      {R"({"server_url":)" + url + R"(,"email":)" + mail + "}\n", true},
      {" \t\r\n{\"server_url\":" + url + ",\"email\":" + mail + "} \r\n", true},
      {"[" + url + "," + mail + "]", true},
      {"[" + url + "]", false},
      {"[" + url + "," + mail + ",\"third\"]", false},
      {"[" + mail + "," + url + "]", false},  // read in order, so no match below
      {R"({"server_url":)" + url + "}", false},
      {"{}", false},
      {"", false},
      {"   \n", false},
      {R"({"server_url":)" + url + R"(,"email":42})", false},
      {R"({"server_url":)" + url + R"(,"email":null})", false},
      {R"({"server_url":)" + url + R"(,"email":)" + mail + R"(,"email":)" + mail + "}", false},
      {R"({"server_url":)" + url + R"(,"email":)" + mail + R"(}{"a":1})", false},
      {R"({"server_url":)" + url + R"(,"email":)" + mail + "} x", false},
      {R"({"server_url":)" + url + R"(,"email":"anna@example.it\u00e9"})", false},
      {"{\"server_url\":" + url + ",\"email\":\"anna\xFF\"}", false},  // not UTF-8
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write(kWorkspacesMarker, c.text);
    dir.write(kOwnerMarker, c.text);
    const std::optional<RootMarker> marker = RootMarker::read(dir.path(), kWorkspacesMarker);
    const std::optional<FolderOwner> owner = FolderOwner::read(dir.path());
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(marker == kMarker, c.reads);
    EXPECT_EQ(owner == (FolderOwner{kMarker.server_url, kMarker.email}), c.reads);
    // The reader leaves the file as it is.
    EXPECT_EQ(dir.read(kWorkspacesMarker), c.text);
  }
}

TEST(StateMarkers, MatchingIsByteForByte) {
  ScratchDir dir;
  ASSERT_THAT(RootMarker::write(kMarker, dir.path(), kSharedMarker), IsOk());
  const auto read = RootMarker::read(dir.path(), kSharedMarker);
  EXPECT_THAT(read, Optional(kMarker));
  EXPECT_NE(read, (RootMarker{kMarker.server_url, "Anna@example.it"}));
  EXPECT_NE(read, (RootMarker{kMarker.server_url + "/", kMarker.email}));
}

TEST(StateMarkers, WritesEachRecordInItsForm) {
  ScratchDir dir;
  const RootMarker marker{"https://archivio.example", "jos\xC3\xA9@example.it"};
  ASSERT_THAT(RootMarker::write(marker, dir.path(), kPleskMarker), IsOk());
  EXPECT_EQ(dir.read(kPleskMarker),
            "{\"server_url\":\"https://archivio.example\",\"email\":\"jos\xC3\xA9@example.it\"}");
  EXPECT_THAT(RootMarker::read(dir.path(), kPleskMarker), Optional(marker));

  const FolderOwner owner{marker.server_url, marker.email};
  ASSERT_THAT(FolderOwner::write(owner, dir.path()), IsOk());
  EXPECT_EQ(dir.read(kOwnerMarker),
            "{\n"
            "  \"server_url\": \"https://archivio.example\",\n"
            "  \"email\": \"jos\xC3\xA9@example.it\"\n"
            "}");
  EXPECT_THAT(FolderOwner::read(dir.path()), Optional(owner));

  const Binding binding{marker.server_url, marker.email, "/home/jos\xC3\xA9/Archivio \"A\""};
  ASSERT_THAT(Binding::write(binding, dir.path()), IsOk());
  const std::optional<std::string> text = dir.read(kBindingFile);
  EXPECT_EQ(text,
            "{\n"
            "  \"server_url\": \"https://archivio.example\",\n"
            "  \"email\": \"jos\xC3\xA9@example.it\",\n"
            "  \"local_root\": \"/home/jos\xC3\xA9/Archivio \\\"A\\\"\"\n"
            "}");
  EXPECT_THAT(Binding::from_json(text.value_or("")), testing_support::IsOkAndHolds(binding));
  EXPECT_FALSE(dir.exists("binding.json.tmp"));
  EXPECT_FALSE(dir.exists(".~sync-owner.tmp"));
}

TEST(StateMarkers, ABindingWithARootThatIsNotUtf8WritesNothing) {
  ScratchDir dir;
  const Binding binding{kMarker.server_url, kMarker.email, "/home/anna/\xFF"};
  EXPECT_EQ(binding.to_json(), std::nullopt);
  EXPECT_THAT(Binding::write(binding, dir.path()),
              IsErrorThat(Field(&platform::FsError::kind, platform::FsErrorKind::InvalidName)));
  EXPECT_FALSE(dir.exists(kBindingFile));
  EXPECT_FALSE(dir.exists("binding.json.tmp"));
}

TEST(StateMarkers, ALinkOrAFifoAtTheNameIsNoRecordAndIsNeverWrittenThrough) {
  ScratchDir dir;
  dir.mkdir("root");
  dir.write("elsewhere", kMarker.to_json());
  dir.symlink("root/.~sync-workspaces", dir / "elsewhere");
  dir.fifo("root/.~sync-owner");
  EXPECT_EQ(RootMarker::read(dir / "root", kWorkspacesMarker), std::nullopt);
  EXPECT_EQ(FolderOwner::read(dir / "root"), std::nullopt);  // returns without a writer
  EXPECT_EQ(read_state_text(dir / "root/.~sync-owner"),
            (ReadOutcome<std::string>(Unusable{"not a regular file"})));

  const RootMarker other{"https://altro.example", "b@example.it"};
  ASSERT_THAT(RootMarker::write(other, dir / "root", kWorkspacesMarker), IsOk());
  EXPECT_EQ(dir.read("elsewhere"), kMarker.to_json());
  EXPECT_THAT(RootMarker::read(dir / "root", kWorkspacesMarker), Optional(other));
  ASSERT_THAT(FolderOwner::write({other.server_url, other.email}, dir / "root"), IsOk());
  EXPECT_TRUE(FolderOwner::read(dir / "root").has_value());
}

TEST(StateMarkers, ReadThroughADescriptorStaysInTheFolderThatWasOpened) {
  ScratchDir dir;
  const RootMarker other{"https://altro.example", "b@example.it"};
  dir.mkdir("root");
  dir.mkdir("foreign");
  ASSERT_THAT(RootMarker::write(kMarker, dir / "root", kWorkspacesMarker), IsOk());
  ASSERT_THAT(RootMarker::write(other, dir / "foreign", kWorkspacesMarker), IsOk());
  const platform::std_fs::UniqueFd root(
      ::open((dir / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  // The folder moves away and a link to another marked folder takes its name.
  std::filesystem::rename(dir / "root", dir / "moved");
  dir.symlink("root", dir / "foreign");
  EXPECT_THAT(RootMarker::read_at(root.get(), kWorkspacesMarker), Optional(kMarker));
  EXPECT_THAT(RootMarker::read(dir / "root", kWorkspacesMarker), Optional(other));
  // The marker itself is still never read through a link.
  std::filesystem::remove(dir / "moved/.~sync-workspaces");
  dir.symlink("moved/.~sync-workspaces", dir / "foreign/.~sync-workspaces");
  EXPECT_EQ(RootMarker::read_at(root.get(), kWorkspacesMarker), std::nullopt);
}

TEST(StateMarkers, OutcomesTellMissingUnusableAndRecordApart) {
  ScratchDir dir;
  dir.write("broken", "{\"server_url\":\"a\",\n\"email\":1}");
  EXPECT_EQ(read_state_file<RootMarker>(dir / "missing", &RootMarker::from_json),
            (ReadOutcome<RootMarker>(Missing{})));
  const auto broken = read_state_file<RootMarker>(dir / "broken", &RootMarker::from_json);
  ASSERT_TRUE(std::holds_alternative<Unusable>(broken));
  EXPECT_THAT(std::get<Unusable>(broken).reason, testing::HasSubstr("line 2 column"));
  dir.write("bytes", "\xC3");
  EXPECT_EQ(read_state_text(dir / "bytes"), (ReadOutcome<std::string>(Unusable{"not UTF-8"})));
}

TEST(StateMarkers, PlainTextMarkersAreTrimmed) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  const std::vector<Case> cases = {
      {"ws-42", "ws-42"},
      {"ws-42\n", "ws-42"},
      {"  ws-42 \r\n", "ws-42"},
      {"\xE2\x80\x83ws 42\xC2\xA0", "ws 42"},  // Unicode blanks, inner blank kept
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"ws\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write(kWorkspaceMarker, c.text);
    dir.write(kShareMarker, c.text);
    EXPECT_EQ(workspaces::read_workspace_marker(dir.path()), c.id)
        << testing::PrintToString(c.text);
    EXPECT_EQ(read_share_marker(dir.path()), c.id) << testing::PrintToString(c.text);
  }
  ScratchDir dir;
  EXPECT_EQ(read_share_marker(dir.path()), std::nullopt);
  ASSERT_THAT(write_text_marker(dir.path(), kShareMarker, "sh-7"), IsOk());
  EXPECT_EQ(dir.read(kShareMarker), "sh-7");
  EXPECT_EQ(read_share_marker(dir.path()), "sh-7");
}

// "binding.json" holds the account's e-mail, server and local root: its owner's alone. The
// markers inside the synced root are files among the user's own and keep the usual modes.
TEST(Markers, TheBindingIsTheOwnersAloneAndTheMarkersKeepTheUsualModes) {
  ScratchDir dir;
  platform::std_fs::test::ScopedUmask umask(0);
  const RootMarker marker{"https://archivio.example", "a@example.it"};
  for (int write = 0; write < 2; ++write) {
    ASSERT_THAT(Binding::write({marker.server_url, marker.email, "/home/a/Archivio"}, dir.path()),
                IsOk());
    ASSERT_THAT(RootMarker::write(marker, dir.path(), kSharedMarker), IsOk());
    ASSERT_THAT(FolderOwner::write({marker.server_url, marker.email}, dir.path()), IsOk());
    ASSERT_THAT(write_text_marker(dir.path(), kShareMarker, "42"), IsOk());
    using platform::std_fs::test::mode_of;
    EXPECT_EQ(mode_of(dir / kBindingFile), std::optional<mode_t>(0600));
    for (const std::string_view name : {kSharedMarker, kOwnerMarker, kShareMarker}) {
      EXPECT_EQ(mode_of(dir / name), std::optional<mode_t>(0644)) << name;
    }
  }
}

}  // namespace state_markers_test
}  // namespace
}  // namespace service::state
