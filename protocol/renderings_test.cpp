/*
 * Pins the diagnostic text of the protocol's values by comparing rendered strings with written-out
 * literals. The tests go from single enum values and error codes through identifiers to whole
 * records with nested ones. Most go through to_text, and one drives a RecordWriter directly. They
 * share no state: the two helpers build fresh values on each call. A deliberate change of a
 * member's name, order or format has to be repeated in the literals here.
 */
#include "protocol/renderings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/render.h"

namespace protocol {
namespace {
namespace renderings_test {

using platform::render::to_text;

// Builds a value from each ordinal from 0 up to kVariantCount - 1 and renders it, so the result is
// in ordinal order. For NodeKind the ordinals 0 and 1 give {"File", "Folder"}. A variant added
// without its name in the expected list makes the two vectors differ in length, and the comparison
// fails.
template <class E>
std::vector<std::string> rendered_variants() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < E::kVariantCount; ++i) {
    names.push_back(to_text(E(static_cast<typename E::Value>(i))));
  }
  return names;
}

// The C++ variant names, written out: the rendering must give exactly these.
TEST(WireEnumRendering, EveryVariantByItsName) {
  struct Case {
    std::vector<std::string> rendered;
    std::vector<std::string> expected;
  };
  // Each list is in ordinal order, not alphabetical. The DeviceOs row goes through that type's own
  // overload: capitalising the words of "macos" would give "Macos", not "MacOs".
  const std::vector<Case> cases = {
      {rendered_variants<NodeKind>(), {"File", "Folder"}},
      {rendered_variants<AvailabilityStatus>(), {"Scanning", "Available", "Rejected"}},
      {rendered_variants<ReadOnlyReason>(),
       {"LegalHold", "Retention", "Permission", "PleskBackup"}},
      {rendered_variants<ChangeKind>(), {"Upsert", "Delete"}},
      {rendered_variants<DeletedFrom>(), {"ThisDevice", "OtherDevice", "Web", "System", "Unknown"}},
      {rendered_variants<RestoreStatus>(), {"Restored", "Error"}},
      {rendered_variants<RestoreError>(),
       {"NotFound", "NotInTrash", "Conflict", "NameConflict", "FolderTooDeep",
        "WorkspaceRoleForbidden", "Unknown"}},
      {rendered_variants<AuthMethodKind>(), {"Password", "WebFlow"}},
      {rendered_variants<TwoFactorMethod>(), {"Totp", "RecoveryCode"}},
      {rendered_variants<WorkspaceRole>(), {"Admin", "Editor", "Contributor", "Unknown"}},
      {rendered_variants<AccountType>(), {"Personale", "Aziendale", "Pa"}},
      {rendered_variants<QuotaScope>(), {"User", "Organization", "None", "Unknown"}},
      {rendered_variants<WebLinkKind>(),
       {"SharedByMe", "Activity", "Devices", "Trash", "Approvals", "Deadlines", "DocumentRequests",
        "EmailPec", "RestorePoint"}},
      {rendered_variants<MassChangeKind>(), {"Delete", "Modify"}},
      {rendered_variants<ChangeDirection>(), {"Upload", "Download"}},
      {rendered_variants<MassChangeDecision>(), {"Pending", "Confirmed", "Rejected"}},
      {rendered_variants<DeviceOs>(), {"Windows", "MacOs", "Linux"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rendered, c.expected);
}

// Covers enum values reached through another renderer: an optional adds Some(...) around the
// variant name, and a record places it after the member's name.
TEST(WireEnumRendering, InsideOptionalsAndRecords) {
  EXPECT_EQ(to_text(std::optional<ReadOnlyReason>(ReadOnlyReason::LegalHold)), "Some(LegalHold)");
  EXPECT_EQ(to_text(std::optional<ReadOnlyReason>()), "None");
  std::string out;
  platform::render::RecordWriter record(out, "X");
  // The writer belongs to platform::render, yet it has to find the overloads for NodeKind and
  // ErrorCode, which depends on lookup through the argument's namespace.
  record.field("kind", NodeKind(NodeKind::Folder)).field("code", ErrorCode(ErrorCode::NotFound));
  // The record has to be finished before the string is compared, since the expected text includes
  // the closing brace.
  record.finish();
  EXPECT_EQ(out, "X { kind: Folder, code: NotFound }");
}

TEST(ErrorCodeRendering, DisplayName) {
  struct Case {
    ErrorCode code;
    std::string expected;
  };
  // These literals pin the spelling of a few names. The loop below covers each code up to kCount,
  // but it compares with display_name itself, so it proves only that the rendering passes that
  // name through unchanged.
  const std::vector<Case> cases = {
      {ErrorCode::InvalidCredentials, "InvalidCredentials"},
      {ErrorCode::Internal, "Internal"},
      {ErrorCode::FileTemporarilyUnavailable, "FileTemporarilyUnavailable"},
      {ErrorCode::IpNotAllowed, "IpNotAllowed"},
      {ErrorCode::Unknown, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.code), c.expected);
  for (std::size_t i = 0; i < ErrorCode::kCount; ++i) {
    const ErrorCode code(static_cast<ErrorCode::Value>(i));
    EXPECT_EQ(to_text(code), code.display_name());
  }
}

TEST(IdRendering, WrapperWithTheQuotedText) {
  EXPECT_EQ(to_text(NodeId("812")), R"(NodeId("812"))");
  EXPECT_EQ(to_text(Revision("7")), R"(Revision("7"))");
  // The input holds a real newline, while the raw string expects a backslash followed by an n. The
  // wrapper must therefore escape control characters, which keeps a rendered value on one line.
  EXPECT_EQ(to_text(UploadId("up\n1")), R"(UploadId("up\n1"))");
  EXPECT_EQ(to_text(Timestamp("2025-03-07T09:05:00Z")), R"(Timestamp("2025-03-07T09:05:00Z"))");
  EXPECT_EQ(to_text(std::optional<NodeId>()), "None");
  // A present but empty identifier stays distinct from an absent one: Some(NodeId("")) against
  // None.
  EXPECT_EQ(to_text(std::optional<NodeId>(NodeId(""))), R"(Some(NodeId("")))");
}

// An entry with nearly every optional present; only web_url is absent. The quotes inside name and
// path make the rendering show its escaping.
Entry sample_entry() {
  Entry entry;
  entry.id = NodeId("9120");
  entry.parent_id = NodeId("0");
  entry.name = "relazione \"finale\".docx";
  entry.path = "Progetti/relazione \"finale\".docx";
  entry.kind = NodeKind::File;
  entry.size = 48213;
  entry.sha256 = "ab";
  entry.revision = Revision("7");
  entry.status = AvailabilityStatus::Scanning;
  entry.read_only = ReadOnlyReason::PleskBackup;
  entry.downloadable = false;
  entry.modified_at = Timestamp("2025-03-07T09:05:00Z");
  entry.shared_with_others = true;
  entry.web_url = std::nullopt;
  return entry;
}

TEST(RecordRendering, EntryWithEveryMemberInOrder) {
  EXPECT_EQ(to_text(sample_entry()),
            R"(Entry { id: NodeId("9120"), parent_id: Some(NodeId("0")), )"
            R"(name: "relazione \"finale\".docx", path: "Progetti/relazione \"finale\".docx", )"
            R"(kind: File, size: 48213, sha256: Some("ab"), revision: Revision("7"), )"
            R"(status: Scanning, read_only: Some(PleskBackup), downloadable: false, )"
            R"(modified_at: Timestamp("2025-03-07T09:05:00Z"), shared_with_others: true, )"
            R"(web_url: None })");
  // The reverse of the sample: web_url is present and the other optionals are absent, so between
  // the two entries each optional member is seen both as Some and as None. Members not named here
  // keep their defaults, which the expected text also pins, such as status Available and size 0.
  const Entry folder{.kind = NodeKind::Folder, .web_url = "https://x.example/n/1"};
  EXPECT_EQ(to_text(folder),
            R"(Entry { id: NodeId(""), parent_id: None, name: "", path: "", kind: Folder, )"
            R"(size: 0, sha256: None, revision: Revision(""), status: Available, )"
            R"(read_only: None, downloadable: false, modified_at: Timestamp(""), )"
            R"(shared_with_others: false, web_url: Some("https://x.example/n/1") })");
}

TEST(RecordRendering, ApiErrorWithItsNestedRecords) {
  struct Case {
    ApiError error;
    std::string expected;
  };
  // Only the code is set, so the text shows what an error looks like when each optional member is
  // absent; the empty message is still written, as "".
  ApiError bare;
  bare.code = ErrorCode::NotFound;
  ApiError full;
  full.code = ErrorCode::ArchiveMoved;
  full.message = "spostato\naltrove";
  full.retry_after_s = 30;
  // Zero is a present value and must give Some(0), not None, so the rendering has to test presence
  // and not the number.
  full.current_offset = 0;
  full.min_version = "2.0";
  // Both nested records are filled by position, in declaration order. Here the third value is the
  // absent kind, and in the origin the first and fourth are the absent url and reason.
  full.moved = ArchiveMoved{"https://nuovo.example", "tenant", std::nullopt, "migrazione"};
  full.origin = ErrorOrigin{std::nullopt, 409, "x_code", std::nullopt, "Locky", "antivirus"};
  ApiError with_current;
  with_current.code = ErrorCode::Conflict;
  // A default Entry is still present, so the text holds the whole nested record with its default
  // values where the other cases show None.
  with_current.current = Entry{};
  const std::vector<Case> cases = {
      {bare, R"(ApiError { code: NotFound, message: "", retry_after_s: None, current: None, )"
             R"(current_offset: None, min_version: None, moved: None, origin: None })"},
      {full,
       R"(ApiError { code: ArchiveMoved, message: "spostato\naltrove", retry_after_s: Some(30), )"
       R"(current: None, current_offset: Some(0), min_version: Some("2.0"), )"
       R"(moved: Some(ArchiveMoved { new_base_url: "https://nuovo.example", scope: Some("tenant"), )"
       R"(kind: None, reason: Some("migrazione") }), )"
       R"(origin: Some(ErrorOrigin { url: None, http_status: Some(409), raw_code: Some("x_code"), )"
       R"(reason: None, family: Some("Locky"), blocked_by: Some("antivirus") }) })"},
      {with_current,
       R"(ApiError { code: Conflict, message: "", retry_after_s: None, current: Some(Entry { )"
       R"(id: NodeId(""), parent_id: None, name: "", path: "", kind: File, size: 0, sha256: None, )"
       R"(revision: Revision(""), status: Available, read_only: None, downloadable: false, )"
       R"(modified_at: Timestamp(""), shared_with_others: false, web_url: None }), )"
       R"(current_offset: None, min_version: None, moved: None, origin: None })"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_text(c.error), c.expected);
  EXPECT_EQ(to_text(ErrorOrigin{}),
            "ErrorOrigin { url: None, http_status: None, raw_code: None, reason: None, "
            "family: None, blocked_by: None }");
}

}  // namespace renderings_test
}  // namespace
}  // namespace protocol
