/*
 * Pins the wire texts, ordinals and reading rules of the protocol's closed enums. Two templates do
 * the adapting: written_texts() lists what an enum writes, and reading() turns the result of
 * match_name, whose type depends on the rule, into a string. Their instances are kept as plain
 * function pointers, so enums of unrelated types can share one table of cases. The static_asserts
 * fix at compile time which enums can be written or read, and the later tests go through refusal,
 * catch-all, lenient matching and no value in turn.
 */
#include "protocol/wire_enums.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace wire_enums_test {

// Casts a position to the unscoped Value enum, whose enumerators have no explicit numbers and so
// count up from 0: for NodeKind, 1 gives Folder. The ordinal must be below kVariantCount, or the
// result names no variant.
template <class E>
E variant(std::size_t ordinal) {
  return E(static_cast<typename E::Value>(ordinal));
}

// The wire text of every variant, in declaration order.
template <class E>
std::vector<std::string_view> written_texts() {
  std::vector<std::string_view> texts;
  // kVariantCount includes a catch-all variant, so DeletedFrom yields five texts, the last being
  // "unknown".
  for (std::size_t i = 0; i < E::kVariantCount; ++i) texts.push_back(variant<E>(i).wire_name());
  return texts;
}

// What reading a text gave, whatever the enum's rule: the variant's ordinal, "none", or the
// failure's message.
template <class E>
std::string reading(std::string_view text) {
  // The type match_name returns differs with the rule, so the branch must be picked by if
  // constexpr: discarded branches are not instantiated, while a plain if would need all three to
  // compile for the same E. For NodeKind, "folder" gives "1" and "Folder" gives the error's
  // message.
  if constexpr (E::kRule == UnknownName::Fails) {
    const auto read = E::match_name(text);
    return read ? std::to_string(read->ordinal()) : read.error().message();
  } else if constexpr (E::kRule == UnknownName::CatchAll) {
    // A catch-all enum has a variant for any text, so there is no failure to test for.
    return std::to_string(E::match_name(text).ordinal());
  } else {
    // Reached by the Lenient and NoValue rules, where an unmatched text is an empty result without
    // an error. An enum with the NotRead rule would land here too and not compile, having no
    // match_name to call.
    const auto read = E::match_name(text);
    return read ? std::to_string(read->ordinal()) : "none";
  }
}

using Reader = std::string (*)(std::string_view);
using TextsOf = std::vector<std::string_view> (*)();

// The expected texts are spelled out and not taken from kWireNames, so a text renamed, reordered,
// added or dropped in the header for a listed enum fails here.
TEST(WireEnums, EachVariantWritesItsTextInDeclarationOrder) {
  struct Case {
    std::string_view name;
    TextsOf texts;
    std::vector<std::string_view> expected;
  };
  const std::vector<Case> cases = {
      {"NodeKind", &written_texts<NodeKind>, {"file", "folder"}},
      {"AvailabilityStatus",
       &written_texts<AvailabilityStatus>,
       {"scanning", "available", "rejected"}},
      {"ReadOnlyReason",
       &written_texts<ReadOnlyReason>,
       {"legal_hold", "retention", "permission", "plesk_backup"}},
      {"ChangeKind", &written_texts<ChangeKind>, {"upsert", "delete"}},
      {"DeletedFrom",
       &written_texts<DeletedFrom>,
       {"this_device", "other_device", "web", "system", "unknown"}},
      {"RestoreStatus", &written_texts<RestoreStatus>, {"restored", "error"}},
      {"RestoreError",
       &written_texts<RestoreError>,
       {"not_found", "not_in_trash", "conflict", "name_conflict", "folder_too_deep",
        "workspace_role_forbidden", "unknown"}},
      {"AuthMethodKind", &written_texts<AuthMethodKind>, {"password", "web_flow"}},
      {"TwoFactorMethod", &written_texts<TwoFactorMethod>, {"totp", "recovery_code"}},
      {"WorkspaceRole",
       &written_texts<WorkspaceRole>,
       {"admin", "editor", "contributor", "unknown"}},
      {"AccountType", &written_texts<AccountType>, {"personale", "aziendale", "pa"}},
      {"WebLinkKind",
       &written_texts<WebLinkKind>,
       {"shared_by_me", "activity", "devices", "trash", "approvals", "deadlines",
        "document_requests", "email_pec", "restore_point"}},
      {"MassChangeKind", &written_texts<MassChangeKind>, {"delete", "modify"}},
      {"ChangeDirection", &written_texts<ChangeDirection>, {"upload", "download"}},
      {"MassChangeDecision",
       &written_texts<MassChangeDecision>,
       {"pending", "confirmed", "rejected"}},
      {"DeviceOs", &written_texts<DeviceOs>, {"windows", "macos", "linux"}},
  };
  for (const Case& c : cases) {
    // Vector equality covers the length too, so a surplus variant fails as surely as a wrong text.
    EXPECT_EQ(c.texts(), c.expected) << c.name;
  }
}

// The table above reaches variants by number only, so swapping two enumerators without their texts
// would go unseen there. Here the enumerator's name is tied to its text: Folder must write
// "folder".
TEST(WireEnums, NamedVariantsSitAtTheirOrdinals) {
  EXPECT_EQ(NodeKind(NodeKind::Folder).wire_name(), "folder");
  EXPECT_EQ(ReadOnlyReason(ReadOnlyReason::PleskBackup).wire_name(), "plesk_backup");
  EXPECT_EQ(RestoreError(RestoreError::WorkspaceRoleForbidden).wire_name(),
            "workspace_role_forbidden");
  EXPECT_EQ(WebLinkKind(WebLinkKind::EmailPec).wire_name(), "email_pec");
  EXPECT_EQ(TwoFactorMethod(TwoFactorMethod::RecoveryCode).wire_name(), "recovery_code");
  EXPECT_EQ(DeviceOs(DeviceOs::Linux).wire_name(), "linux");
  // None and Unknown are separate values, which keeps a server's "none" apart from a text that was
  // not recognised.
  EXPECT_EQ(QuotaScope(QuotaScope::None).ordinal(), 2u);
  EXPECT_EQ(QuotaScope(QuotaScope::Unknown).ordinal(), 3u);
}

// The catch-all of the quota scope has a text for writing that reading never matches (the
// reading table below reads "unknown" as the catch-all, not by its text), and the enums that are
// only written cannot be read.
template <class E>
concept Writable = requires(E e) {
  e.wire_name();
};
// An unusable match_name makes this false instead of breaking the build, which is what lets an
// assert below demand that an enum cannot be read.
template <class E>
concept Readable = requires {
  E::match_name(std::string_view{});
};

// The catch-all is counted here, whereas wire_names() in the next test lists only three texts.
static_assert(QuotaScope::kVariantCount == 4);
static_assert(Writable<NodeKind> && Writable<DeletedFrom> && Writable<DeviceOs> &&
              Writable<QuotaScope>);
// These four have the NotRead rule; making one of them readable stops the build here.
static_assert(!Readable<MassChangeKind> && !Readable<ChangeDirection> &&
              !Readable<MassChangeDecision> && !Readable<DeviceOs>);
// Between them these cover each rule that reads: Fails (twice), CatchAll, Lenient and NoValue.
static_assert(Readable<NodeKind> && Readable<QuotaScope> && Readable<AccountType> &&
              Readable<WebLinkKind> && Readable<TwoFactorMethod>);

TEST(WireEnums, QuotaScopeReadsItsThreeTexts) {
  const std::vector<std::string_view> expected{"user", "organization", "none"};
  // The two iterators come from separate wire_names() calls, so the copy is valid only while both
  // calls refer to the same storage.
  EXPECT_EQ(std::vector<std::string_view>(QuotaScope::wire_names().begin(),
                                          QuotaScope::wire_names().end()),
            expected);
}

// One text to read and its outcome in the form reading() gives: a decimal ordinal, "none" or a
// whole error message. The label serves only the failure output.
struct ReadCase {
  std::string_view label;
  Reader read;
  std::string text;
  std::string expected;
};

void expect_readings(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    // The quotes make blanks and an empty text visible when a case fails.
    EXPECT_EQ(c.read(c.text), c.expected) << c.label << " reading \"" << c.text << "\"";
  }
}

// Every text a variant writes reads back as that variant, on every enum that is read.
TEST(WireEnums, WrittenTextsReadBack) {
  struct Case {
    std::string_view name;
    TextsOf texts;
    Reader read;
  };
  const std::vector<Case> cases = {
      {"NodeKind", &written_texts<NodeKind>, &reading<NodeKind>},
      {"AvailabilityStatus", &written_texts<AvailabilityStatus>, &reading<AvailabilityStatus>},
      {"ReadOnlyReason", &written_texts<ReadOnlyReason>, &reading<ReadOnlyReason>},
      {"ChangeKind", &written_texts<ChangeKind>, &reading<ChangeKind>},
      {"DeletedFrom", &written_texts<DeletedFrom>, &reading<DeletedFrom>},
      {"RestoreStatus", &written_texts<RestoreStatus>, &reading<RestoreStatus>},
      {"RestoreError", &written_texts<RestoreError>, &reading<RestoreError>},
      {"AuthMethodKind", &written_texts<AuthMethodKind>, &reading<AuthMethodKind>},
      {"TwoFactorMethod", &written_texts<TwoFactorMethod>, &reading<TwoFactorMethod>},
      {"WorkspaceRole", &written_texts<WorkspaceRole>, &reading<WorkspaceRole>},
      {"AccountType", &written_texts<AccountType>, &reading<AccountType>},
      {"WebLinkKind", &written_texts<WebLinkKind>, &reading<WebLinkKind>},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> texts = c.texts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The position in the list is the expected ordinal: "web" is at index 2 of DeletedFrom and
      // must read "2". As the texts come from the enum itself, this shows that writing and reading
      // agree, not that the spelling is right.
      EXPECT_EQ(c.read(texts[i]), std::to_string(i)) << c.name << " " << texts[i];
    }
  }
}

// Matching is exact: another case, a leading blank, a shortened or lengthened name and the empty
// text are all refused. The message quotes the refused text unchanged; two accepted names are
// joined by "or", three or more follow "one of".
TEST(WireEnums, StrictEnumsRefuseAnUnknownText) {
  expect_readings({
      {"NodeKind", &reading<NodeKind>, "folder", "1"},
      {"NodeKind", &reading<NodeKind>, "Folder",
       "unknown variant `Folder`, expected `file` or `folder`"},
      {"NodeKind", &reading<NodeKind>, "FILE",
       "unknown variant `FILE`, expected `file` or `folder`"},
      {"NodeKind", &reading<NodeKind>, " file",
       "unknown variant ` file`, expected `file` or `folder`"},
      {"NodeKind", &reading<NodeKind>, "fil", "unknown variant `fil`, expected `file` or `folder`"},
      {"NodeKind", &reading<NodeKind>, "files",
       "unknown variant `files`, expected `file` or `folder`"},
      {"NodeKind", &reading<NodeKind>, "", "unknown variant ``, expected `file` or `folder`"},
      {"AvailabilityStatus", &reading<AvailabilityStatus>, "pending",
       "unknown variant `pending`, expected one of `scanning`, `available`, `rejected`"},
      {"ReadOnlyReason", &reading<ReadOnlyReason>, "legal-hold",
       "unknown variant `legal-hold`, expected one of `legal_hold`, `retention`, `permission`, "
       "`plesk_backup`"},
      {"ChangeKind", &reading<ChangeKind>, "move",
       "unknown variant `move`, expected `upsert` or `delete`"},
      {"RestoreStatus", &reading<RestoreStatus>, "partial",
       "unknown variant `partial`, expected `restored` or `error`"},
      {"AuthMethodKind", &reading<AuthMethodKind>, "sso",
       "unknown variant `sso`, expected `password` or `web_flow`"},
      {"TwoFactorMethod", &reading<TwoFactorMethod>, "sms",
       "unknown variant `sms`, expected `totp` or `recovery_code`"},
      {"TwoFactorMethod", &reading<TwoFactorMethod>, "recovery_code", "1"},
  });
}

TEST(WireEnums, StrictFailureCarriesTheTextAndTheAcceptedNames) {
  const auto read = AvailabilityStatus::match_name("pending");
  // Calling error() on a result that holds a value is undefined behaviour, so the test must stop
  // here if the read succeeded.
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(),
            DecodeError::unknown_variant(
                "pending", std::vector<std::string_view>{"scanning", "available", "rejected"}));
  // match_name is given the text alone, so its error cannot say where in a document the text
  // stood.
  EXPECT_FALSE(read.error().has_position());
}

// Matching is exact here too, so "Web" and " admin" go to the catch-all instead of their near
// namesakes. The catch-all is the last variant of each enum: 4, 6, 3 and 3. For QuotaScope the
// input "none" is a real match with ordinal 2, unlike the "none" that reading() returns for no
// value.
TEST(WireEnums, CatchAllTakesEveryOtherText) {
  expect_readings({
      {"DeletedFrom", &reading<DeletedFrom>, "web", "2"},
      {"DeletedFrom", &reading<DeletedFrom>, "mobile", "4"},
      {"DeletedFrom", &reading<DeletedFrom>, "unknown", "4"},
      {"DeletedFrom", &reading<DeletedFrom>, "Web", "4"},
      {"DeletedFrom", &reading<DeletedFrom>, "", "4"},
      {"RestoreError", &reading<RestoreError>, "name_conflict", "3"},
      {"RestoreError", &reading<RestoreError>, "workspace_role_forbidden", "5"},
      {"RestoreError", &reading<RestoreError>, "quota_exceeded", "6"},
      {"RestoreError", &reading<RestoreError>, "unknown", "6"},
      {"WorkspaceRole", &reading<WorkspaceRole>, "contributor", "2"},
      {"WorkspaceRole", &reading<WorkspaceRole>, "owner", "3"},
      {"WorkspaceRole", &reading<WorkspaceRole>, "Admin", "3"},
      {"WorkspaceRole", &reading<WorkspaceRole>, " admin", "3"},
      {"WorkspaceRole", &reading<WorkspaceRole>, "unknown", "3"},
      {"QuotaScope", &reading<QuotaScope>, "none", "2"},
      {"QuotaScope", &reading<QuotaScope>, "organization", "1"},
      {"QuotaScope", &reading<QuotaScope>, "team", "3"},
      {"QuotaScope", &reading<QuotaScope>, "org", "3"},
      {"QuotaScope", &reading<QuotaScope>, "unknown", "3"},
      {"QuotaScope", &reading<QuotaScope>, "", "3"},
  });
}

TEST(WireEnums, AccountTypeReadsLeniently) {
  // Surrounding whitespace is dropped, including the non-breaking and ideographic spaces, and
  // letter case is ignored. A blank inside the word still counts, so "p a" is not "pa". The lone
  // byte 0xff is not valid UTF-8 and gives no value, as any unmatched text does.
  expect_readings({
      {"AccountType", &reading<AccountType>, "aziendale", "1"},
      {"AccountType", &reading<AccountType>, " aziendale ", "1"},
      {"AccountType", &reading<AccountType>, "\taziendale\n", "1"},
      {"AccountType", &reading<AccountType>, "\u00a0aziendale\u3000", "1"},
      {"AccountType", &reading<AccountType>, "Aziendale", "1"},
      {"AccountType", &reading<AccountType>, "PA", "2"},
      {"AccountType", &reading<AccountType>, "Personale", "0"},
      {"AccountType", &reading<AccountType>, "business", "none"},
      {"AccountType", &reading<AccountType>, "", "none"},
      {"AccountType", &reading<AccountType>, "   ", "none"},
      {"AccountType", &reading<AccountType>, "p a", "none"},
      {"AccountType", &reading<AccountType>, "\xff", "none"},
  });
}

// Shares the empty result with the lenient rule but not its tolerance: "Trash" and " trash" are
// passed over, not matched.
TEST(WireEnums, WebLinkKindPassesOverAnotherName) {
  expect_readings({
      {"WebLinkKind", &reading<WebLinkKind>, "trash", "3"},
      {"WebLinkKind", &reading<WebLinkKind>, "restore_point", "8"},
      {"WebLinkKind", &reading<WebLinkKind>, "Trash", "none"},
      {"WebLinkKind", &reading<WebLinkKind>, "calendar", "none"},
      {"WebLinkKind", &reading<WebLinkKind>, " trash", "none"},
  });
}

}  // namespace wire_enums_test
}  // namespace
}  // namespace protocol
