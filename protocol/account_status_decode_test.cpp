// Decoding of the account answer from JSON text, in memory and streaming alike: the strict
// members fail the answer, the lenient ones give their stated values for whatever well-formed
// JSON they hold.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/account_status.h"
#include "protocol/decode_test_support.h"
#include "protocol/json_text/reader.h"

namespace protocol {
namespace {
namespace account_status_decode_test {

// The vocabulary of the decoding tables.
using namespace test_support;  // NOLINT(google-build-using-namespace)
using Kind = DecodeErrorKind;
using Result = test_support::Expected<AccountStatus>;

// The seven required members, nothing else.
Members minimal_members() {
  // The baseline every other answer in these tests grows from. The display name carries blanks at
  // both ends on purpose: minimal_account expects them back unchanged, so this member is read
  // untrimmed, unlike organization or a group name. Changing a value here means changing
  // minimal_account in step, or nearly every table below fails.
  return {{
      {"user_id", R"("u-1")"},
      {"email", R"("ada@example.it")"},
      {"display_name", R"(" Ada L. ")"},
      {"sync_enabled", "true"},
      {"root_id", R"("r-1")"},
      {"quota", R"({"used": 0})"},
      {"device", R"({"id": "d-1", "name": "Portatile"})"},
  }};
}

// The account that minimal_members must decode to. Quota is not set here because the sent {"used":
// 0} has to equal a default Quota, and the members not sent keep whatever a fresh AccountStatus
// holds. Tests copy this and alter one part, so a failure points at the member under test.
AccountStatus minimal_account() {
  AccountStatus status;
  status.user_id = "u-1";
  status.email = "ada@example.it";
  status.display_name = " Ada L. ";
  status.sync_enabled = true;
  status.root_id = "r-1";
  status.device = DeviceSummary{"d-1", "Portatile"};
  return status;
}

// One row of a lenient table: a single member added to the required seven, and its effect on the
// decoded account. These rows can only describe answers that decode; rows that must fail go
// through expect_bodies with an expected error instead.
struct LenientCase {
  std::string_view name;
  std::string key;
  // Spliced into the answer as it stands, so a JSON text needs its own quotes: R"("acme")" is a
  // text, while 5 is a number.
  std::string value;                           // raw JSON
  // May be empty, which means that the member leaves the minimal account as it was.
  std::function<void(AccountStatus&)> expect;  // what changes from the minimal account
};

// Builds a fresh expected account for each row, lets the row change it, then compares it with the
// decoded answer. Because the whole account is compared, a row also proves that the member under
// test disturbed no other field.
void run(const std::vector<LenientCase>& cases) {
  for (const LenientCase& c : cases) {
    // Adds the row's name and raw JSON to any failure reported inside this iteration; without it,
    // a failure in a long table would not say which row it came from.
    SCOPED_TRACE(std::string(c.name) + ": " + c.value);
    AccountStatus expected = minimal_account();
    // kUnchanged is an empty std::function, and calling one throws std::bad_function_call, so the
    // call has to be guarded.
    if (c.expect) c.expect(expected);
    expect_body<AccountStatus>(minimal_members().with(c.key, c.value).json(), expected);
  }
}

// Deliberately left without a target; run reads that as no change. In a row it means that the
// member was accepted but gave the same value as if it had not been sent.
const std::function<void(AccountStatus&)> kUnchanged;

TEST(AccountStatusDecode, TheSevenRequiredMembersAloneGiveEveryAbsentValue) {
  AccountStatus expected = minimal_account();
  const Result decoded = AccountStatus::body_from_text(minimal_members().json());
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(*decoded, expected);
  // The comparison above takes its absent values from a default AccountStatus, so it would still
  // pass if those defaults changed. These checks write the values out: a tenant that is absent has
  // the id "0" and an empty name, and modules is none, not an empty list.
  EXPECT_EQ(decoded->tenant, (TenantRef{"0", ""}));
  EXPECT_TRUE(decoded->groups.empty());
  EXPECT_TRUE(decoded->features.empty());
  EXPECT_TRUE(decoded->web_links.empty());
  EXPECT_TRUE(decoded->module_counts.empty());
  EXPECT_EQ(decoded->modules, std::nullopt);
  EXPECT_EQ(decoded->quota, (Quota{}));
  EXPECT_FALSE(decoded->quota.unlimited);
}

TEST(AccountStatusDecode, TenantNeverFails) {
  // The returned function runs later, inside run, when these parameters are gone. It therefore
  // captures copies; capturing by reference would leave it dangling. The other tests' helpers
  // follow the same pattern.
  const auto tenant = [](std::string id, std::string name) {
    return [=](AccountStatus& a) { a.tenant = TenantRef{id, name}; };
  };
  // An integer id becomes its decimal text if it fits a signed 64-bit integer: 9223372036854775807
  // is kept, one more gives the absent tenant. A null id yields "0" and still keeps the name. A
  // text id is kept exactly, even when empty, while the name is trimmed. A repeated id or name
  // discards the whole tenant, even with equal values, but repeated unknown members do no harm.
  // The array form takes the id and then an optional name, so none or three elements give the
  // absent tenant.
  run({
      {"null", "tenant", "null", kUnchanged},
      {"a text", "tenant", R"("acme")", kUnchanged},
      {"a number", "tenant", "5", kUnchanged},
      {"a flag", "tenant", "true", kUnchanged},
      {"integer id, name with blanks", "tenant", R"({"id": 42, "name": "  Acme  "})",
       tenant("42", "Acme")},
      {"negative id", "tenant", R"({"id": -7})", tenant("-7", "")},
      {"lowest id", "tenant", R"({"id": -9223372036854775808})",
       tenant("-9223372036854775808", "")},
      {"highest id", "tenant", R"({"id": 9223372036854775807})", tenant("9223372036854775807", "")},
      {"id beyond the signed range", "tenant", R"({"id": 9223372036854775808})", kUnchanged},
      {"fractional id", "tenant", R"({"id": 1.5})", kUnchanged},
      {"id with an exponent", "tenant", R"({"id": 1e2})", kUnchanged},
      {"id minus zero", "tenant", R"({"id": -0})", kUnchanged},
      {"id a flag", "tenant", R"({"id": true})", kUnchanged},
      {"id null, name kept", "tenant", R"({"id": null, "name": "Acme"})", tenant("0", "Acme")},
      {"text id kept with its blanks", "tenant", R"({"id": " t 1 "})", tenant(" t 1 ", "")},
      {"empty text id stays empty", "tenant", R"({"id": ""})", tenant("", "")},
      {"name trimmed of Unicode white space", "tenant",
       "{\"id\": \"t\", \"name\": \"\\u00a0Acme\\u3000\\u2003\"}", tenant("t", "Acme")},
      {"name with a zero-width space, which is no white space", "tenant",
       R"({"id": "t", "name": "Acme\u200b"})", tenant("t", "Acme\u200b")},
      {"name only blanks", "tenant", R"({"id": "t", "name": "   "})", tenant("t", "")},
      {"name a number", "tenant", R"({"id": "t", "name": 5})", tenant("t", "")},
      {"id twice", "tenant", R"({"id": "1", "id": "2"})", kUnchanged},
      {"name twice, equal", "tenant", R"({"id": "1", "name": "A", "name": "A"})", kUnchanged},
      {"other members ignored, repeated or not", "tenant",
       R"({"x": 1, "id": "1", "x": [2], "name": "A"})", tenant("1", "A")},
      {"array of id and name", "tenant", R"(["t-9", " Acme "])", tenant("t-9", "Acme")},
      {"array of the id alone", "tenant", R"([9])", tenant("9", "")},
      {"empty array", "tenant", "[]", kUnchanged},
      {"array of three", "tenant", R"(["t", "A", "x"])", kUnchanged},
  });
}

TEST(AccountStatusDecode, TrimmedTextsGiveNoneWhenNothingUsableRemains) {
  const auto organization = [](std::optional<std::string> text) {
    return [=](AccountStatus& a) { a.organization = text; };
  };
  run({
      {"blanks around", "organization", R"("  Acme srl ")", organization("Acme srl")},
      {"only blanks", "organization", R"("   ")", organization(std::nullopt)},
      {"only Unicode white space", "organization", R"("\u00a0\u2028")", organization(std::nullopt)},
      {"null", "organization", "null", organization(std::nullopt)},
      {"a number", "organization", "12", organization(std::nullopt)},
      {"an object", "organization", R"({"name": "Acme"})", organization(std::nullopt)},
      {"purchase page trimmed, no web-link check", "storage_purchase_url", R"(" http://shop/ ")",
       [](AccountStatus& a) { a.storage_purchase_url = "http://shop/"; }},
      {"purchase page a list", "storage_purchase_url", R"(["https://shop/"])", kUnchanged},
  });
}

TEST(AccountStatusDecode, GroupsKeepOnlyUsableRecordsWithAName) {
  const auto groups = [](std::vector<AccountGroup> list) {
    return [=](AccountStatus& a) { a.groups = list; };
  };
  const std::optional<std::string> none;
  // Faults act at two levels. A group whose name is missing, blank or not a text is dropped alone,
  // and its neighbours stay; a malformed record costs the whole list. An unusable id never drops a
  // group: 1.5 or 9223372036854775808 falls back to the trimmed name. For the role, a text that
  // matches no known one, such as "Editor" with its capital, gives Unknown, whereas a blank text,
  // a number or no role gives none.
  run({
      {"null", "groups", "null", kUnchanged},
      {"an object", "groups", "{}", kUnchanged},
      {"a text", "groups", R"("sales")", kUnchanged},
      {"integer id, role with blanks", "groups",
       R"([{"id": 7, "name": " Sales ", "role": " admin "}])",
       groups({{"7", "Sales", WorkspaceRole::Admin, none}})},
      {"name of blanks dropped, the next kept", "groups",
       R"([{"name": "   "}, {"id": 5, "name": "Ops", "role": "Editor"}])",
       groups({{"5", "Ops", WorkspaceRole::Unknown, none}})},
      {"no id takes the trimmed name", "groups", R"([{"name": " Sales "}])",
       groups({{"Sales", "Sales", std::nullopt, none}})},
      {"text id kept with its blanks, empty role and label none", "groups",
       R"([{"id": " g ", "name": "N", "role": "  ", "role_label": " "}])",
       groups({{" g ", "N", std::nullopt, none}})},
      {"fractional id takes the name", "groups", R"([{"id": 1.5, "name": "N"}])",
       groups({{"N", "N", std::nullopt, none}})},
      {"id beyond the signed range takes the name", "groups",
       R"([{"id": 9223372036854775808, "name": "N"}])", groups({{"N", "N", std::nullopt, none}})},
      {"negative id, the text unknown is the unknown role", "groups",
       R"([{"id": -3, "name": "N", "role": "unknown"}])",
       groups({{"-3", "N", WorkspaceRole::Unknown, none}})},
      {"role and label of other types are absent", "groups",
       R"([{"name": "N", "role": 5, "role_label": true}])",
       groups({{"N", "N", std::nullopt, none}})},
      {"array form with a label", "groups", R"([["g1", "Team", "contributor", "  Lead  "]])",
       groups({{"g1", "Team", WorkspaceRole::Contributor, "Lead"}})},
      {"other members ignored, repeated or not", "groups", R"([{"name": "N", "x": 1, "x": 2}])",
       groups({{"N", "N", std::nullopt, none}})},
      {"order kept", "groups", R"([{"name": "B"}, {"name": "A"}])",
       groups({{"B", "B", std::nullopt, none}, {"A", "A", std::nullopt, none}})},
      {"name not a text drops the group", "groups", R"([{"name": 5}])", kUnchanged},
      {"an empty record has no name", "groups", "[[]]", kUnchanged},
      // One element that is no group record empties the whole list.
      {"a number among groups", "groups", R"([{"name": "A"}, 5])", kUnchanged},
      {"null among groups", "groups", R"([null, {"name": "A"}])", kUnchanged},
      {"name twice", "groups", R"([{"name": "A", "name": "B"}, {"name": "C"}])", kUnchanged},
      {"role twice", "groups", R"([{"name": "A", "role": "admin", "role": "admin"}])", kUnchanged},
      {"array of five", "groups", R"([{"name": "C"}, ["g", "N", "admin", "L", "x"]])", kUnchanged},
  });
}

TEST(AccountStatusDecode, LogosNeedAHash) {
  const auto logo = [](std::optional<OrgLogo> value) {
    return [=](AccountStatus& a) { a.logo = value; };
  };
  // The hash alone decides whether there is a logo. With {"hash": "  h1 ", "url": 5} the hash
  // becomes "h1" and the unusable url an empty text, whereas an unusable content type or source
  // becomes none. In array form the order is url, hash, content type, source, and a fifth element
  // discards the logo. So does a repeated member, even when both values are equal.
  run({
      {"url without hash", "logo", R"({"url": "https://cdn/l.png"})", logo(std::nullopt)},
      {"hash of blanks", "logo", R"({"url": "https://cdn/l.png", "hash": "  "})",
       logo(std::nullopt)},
      {"hash a number", "logo", R"({"hash": 5})", logo(std::nullopt)},
      {"trimmed hash, url a number", "logo", R"({"hash": "  h1 ", "url": 5})",
       logo(OrgLogo{"", "h1", std::nullopt, std::nullopt})},
      {"every member trimmed, empty ones none", "logo",
       R"({"hash": "h", "url": " https://cdn/l.png ", "content_type": "   ", "source": " cdn "})",
       logo(OrgLogo{"https://cdn/l.png", "h", std::nullopt, "cdn"})},
      {"array form", "logo", R"(["u", "h", "image/png", "s"])",
       logo(OrgLogo{"u", "h", "image/png", "s"})},
      {"array of five", "logo", R"(["u", "h", "image/png", "s", "x"])", logo(std::nullopt)},
      {"hash twice, equal", "logo", R"({"hash": "h", "hash": "h"})", logo(std::nullopt)},
      {"url twice", "logo", R"({"hash": "h", "url": "a", "url": "b"})", logo(std::nullopt)},
      {"a text", "logo", R"("https://cdn/l.png")", logo(std::nullopt)},
      {"null", "logo", "null", logo(std::nullopt)},
      {"the dark logo read by itself", "logo_dark", R"({"hash": "d"})",
       [](AccountStatus& a) {
         // Only the dark logo is set; logo must remain none, which shows that neither one stands
         // in for the other.
         a.logo_dark = OrgLogo{"", "d", std::nullopt, std::nullopt};
       }},
  });
  // Each theme's logo is judged alone.
  AccountStatus expected = minimal_account();
  // The light logo is well formed while the dark one repeats its hash, so only the first is
  // expected. This shows that a spoiled logo is lost without failing the answer or taking the
  // other theme with it.
  expected.logo = OrgLogo{"", "h", std::nullopt, std::nullopt};
  // Built by hand because run adds a single member per row, and this case needs both logos in the
  // same answer.
  expect_body<AccountStatus>(minimal_members()
                                 .with("logo", R"({"hash": "h"})")
                                 .with("logo_dark", R"({"hash": "d", "hash": "d"})")
                                 .json(),
                             expected);
}

TEST(AccountStatusDecode, AccountTypeIsTrimmedAndFullyLowerCased) {
  const auto type = [](std::optional<AccountType> value) {
    return [=](AccountStatus& a) { a.account_type = value; };
  };
  // The steps are trimming, then lower-casing, then an exact comparison: "  AZIENDALE " becomes
  // "AZIENDALE", then "aziendale", and matches. Trimming covers Unicode white space too, as the PA
  // row shows. An unrecognised word gives none here, while an unrecognised group role gives
  // Unknown, so the two fields cannot share handling.
  run({
      {"capitals with blanks", "account_type", R"("  AZIENDALE ")", type(AccountType::Aziendale)},
      {"first letter capital", "account_type", R"("Personale")", type(AccountType::Personale)},
      {"Unicode white space around", "account_type", R"("\u00a0PA\u2003")", type(AccountType::Pa)},
      // Full lower-casing turns a dotted capital I into "i" and a combining dot above, which no
      // type name holds; a simple mapping to "i" would wrongly match.
      {"dotted capital I", "account_type", R"("AZ\u0130ENDALE")", type(std::nullopt)},
      {"another word", "account_type", R"("azienda")", type(std::nullopt)},
      {"empty", "account_type", R"("")", type(std::nullopt)},
      {"a number", "account_type", "1", type(std::nullopt)},
      {"null", "account_type", "null", type(std::nullopt)},
  });
}

TEST(AccountStatusDecode, ModulesTellAnEmptyListFromNone) {
  const auto modules = [](std::optional<std::vector<std::string>> list) {
    return [=](AccountStatus& a) { a.modules = list; };
  };
  // An array always gives a list, whatever it holds; anything else gives none. Of the six elements
  // in the second row, only the two direct texts survive, " x " with its blanks. The "y" inside
  // the nested array is not lifted out.
  run({
      {"empty array", "modules", "[]", modules(std::vector<std::string>{})},
      {"texts kept untrimmed, others dropped", "modules",
       R"(["restore_point", 3, null, " x ", {}, ["y"]])",
       modules(std::vector<std::string>{"restore_point", " x "})},
      {"a text", "modules", R"("restore_point")", modules(std::nullopt)},
      {"null", "modules", "null", modules(std::nullopt)},
      {"an object", "modules", R"({"restore_point": true})", modules(std::nullopt)},
  });
  // Decoded again outside the table to look at lists_module, which a comparison of accounts does
  // not reach.
  const Result none =
      AccountStatus::body_from_text(minimal_members().with("modules", R"("restore_point")").json());
  ASSERT_TRUE(none.has_value());
  // With no module list the question has no answer, so the result is none and not false. Callers
  // have to tell "not listed" apart from "the answer gave no usable list".
  EXPECT_EQ(none->lists_module(account_feature::kRestorePointModule), std::nullopt);
}

TEST(AccountStatusDecode, WebLinksAreCheckedAndOrderedByKind) {
  const auto links = [](std::vector<WebLink> list) {
    return [=](AccountStatus& a) { a.web_links = list; };
  };
  // The result follows the order of the kinds, not that of the JSON: trash is sent before activity
  // but comes out after it. Each link is trimmed and checked on its own, so a plain http link or
  // an unknown kind costs only itself. A repeated kind is allowed, unlike a repeated member of
  // tenant or logo, and the last one decides even when it is bad: a valid trash link followed by
  // an http one leaves no trash link at all.
  run({
      {"two valid, one insecure, one no kind", "web_links",
       R"({"trash": "https://web/t", "activity": " https://web/a ", "devices": "http://web/d",
           "nope": "https://web/n"})",
       links({{WebLinkKind::Activity, "https://web/a"}, {WebLinkKind::Trash, "https://web/t"}})},
      {"first and last kinds", "web_links",
       R"({"restore_point": "https://web/r", "shared_by_me": "https://web/s"})",
       links({{WebLinkKind::SharedByMe, "https://web/s"},
              {WebLinkKind::RestorePoint, "https://web/r"}})},
      {"repeated kind: the later counts", "web_links",
       R"({"trash": "https://web/1", "trash": "https://web/2"})",
       links({{WebLinkKind::Trash, "https://web/2"}})},
      {"repeated kind: a later bad link drops it", "web_links",
       R"({"trash": "https://web/1", "trash": "http://web/2"})", kUnchanged},
      {"kind in another case", "web_links", R"({"Trash": "https://web/t"})", kUnchanged},
      {"link not a text", "web_links", R"({"trash": 5})", kUnchanged},
      {"host with a user part", "web_links", R"({"trash": "https://u@web/t"})", kUnchanged},
      {"an array", "web_links", R"(["https://web/t"])", kUnchanged},
      {"null", "web_links", "null", kUnchanged},
  });
}

TEST(AccountStatusDecode, ModuleCountsKeepNonNegativeIntegers) {
  const auto counts = [](ModuleCounts map) {
    return [=](AccountStatus& a) { a.module_counts = map; };
  };
  // Each entry is judged alone, so of the five in the first row only approvals survives. 2.0 is
  // skipped although its value is whole, because it is written as a fraction. The upper limit is
  // that of an unsigned 64-bit integer: 18446744073709551615 is kept and 18446744073709551616 is
  // skipped, not wrapped or capped. Zero is a real count and stays in the map.
  run({
      {"negative, fraction, text and no kind skipped", "module_counts",
       R"({"approvals": 3, "trash": -1, "devices": 2.0, "other": 5, "activity": "4"})",
       counts({{WebLinkKind::Approvals, 3}})},
      {"repeated kind: the later counts", "module_counts", R"({"approvals": 3, "approvals": 5})",
       counts({{WebLinkKind::Approvals, 5}})},
      {"zero and the largest count", "module_counts",
       R"({"email_pec": 18446744073709551615, "deadlines": 0})",
       counts({{WebLinkKind::Deadlines, 0},
               {WebLinkKind::EmailPec, std::numeric_limits<std::uint64_t>::max()}})},
      {"beyond 64 bits", "module_counts", R"({"deadlines": 18446744073709551616})", kUnchanged},
      {"an array", "module_counts", "[3]", kUnchanged},
  });
}

TEST(AccountStatusDecode, RootWebUrlPassesTheWebLinkCheck) {
  const auto root = [](std::optional<std::string> url) {
    return [=](AccountStatus& a) { a.root_web_url = url; };
  };
  const std::string long_link = "https://web/" + std::string(1013, 'a');  // 1025 bytes
  // Trimming comes before the check: blanks around the link are removed, but one inside it makes
  // the link unusable. Failing the check gives none and leaves the rest of the answer intact.
  run({
      {"valid with blanks around", "root_web_url", R"("  https://web.example/root  ")",
       root("https://web.example/root")},
      {"plain http", "root_web_url", R"("http://web.example/root")", root(std::nullopt)},
      {"user part before the host", "root_web_url", R"("https://ada@web.example/")",
       root(std::nullopt)},
      {"underscore in the host", "root_web_url", R"("https://web_x.example/")", root(std::nullopt)},
      {"a blank inside", "root_web_url", R"("https://web.example/a b")", root(std::nullopt)},
      {"longer than 1024 bytes", "root_web_url", '"' + long_link + '"', root(std::nullopt)},
      {"a number", "root_web_url", "5", root(std::nullopt)},
  });
}

TEST(AccountStatusDecode, ShareReviewAndDefaultSync) {
  const auto review = [](std::optional<std::uint64_t> count) {
    return [=](AccountStatus& a) { a.share_review = count; };
  };
  const auto sync = [](std::optional<bool> value) {
    return [=](AccountStatus& a) { a.workspaces_default_sync = value; };
  };
  // The count sits in an object under old_links, and zero is a count, distinct from none. As with
  // module counts, 4.0 is refused for being written as a fraction, and the later of two repeats
  // wins. The sync text has to match exactly, with neither trimming nor lower-casing: "Synced" and
  // " synced" give none, where account_type would accept such variations.
  run({
      {"twelve old links", "share_review", R"({"old_links": 12})", review(12)},
      {"zero", "share_review", R"({"old_links": 0, "other": "x"})", review(0)},
      {"repeated: the later counts", "share_review", R"({"old_links": 1, "old_links": 2})",
       review(2)},
      {"count as a text", "share_review", R"({"old_links": "12"})", review(std::nullopt)},
      {"count as a fraction", "share_review", R"({"old_links": 4.0})", review(std::nullopt)},
      {"negative count", "share_review", R"({"old_links": -1})", review(std::nullopt)},
      {"empty object", "share_review", "{}", review(std::nullopt)},
      {"a bare number", "share_review", "4", review(std::nullopt)},
      {"synced", "workspaces_default_sync", R"("synced")", sync(true)},
      {"not synced", "workspaces_default_sync", R"("not_synced")", sync(false)},
      {"capital S", "workspaces_default_sync", R"("Synced")", sync(std::nullopt)},
      {"a blank before", "workspaces_default_sync", R"(" synced")", sync(std::nullopt)},
      {"empty", "workspaces_default_sync", R"("")", sync(std::nullopt)},
      {"a flag", "workspaces_default_sync", "true", sync(std::nullopt)},
  });
}

TEST(AccountStatusDecode, StrictMembersFailTheAnswer) {
  // Shared by all the rows and const, so each row starts from the full required set and breaks it
  // in its own way.
  const Members base = minimal_members();
  // The error is part of the contract, not just the failure. When email and device are both
  // missing, email is the one named. Null does not count as missing but as a wrong type. For used,
  // -1 is an integer outside the range and so an invalid value, while 1.5 is a wrong type. A scope
  // that is neither a text nor a one-member object fails as a syntax error, even though the JSON
  // is well formed.
  expect_bodies<AccountStatus>({
      {"no email, no device", base.without("email").without("device").json(), missing("email")},
      {"no sync_enabled", base.without("sync_enabled").json(), missing("sync_enabled")},
      {"no device", base.without("device").json(), missing("device")},
      {"user id a number", base.with("user_id", "42").json(),
       wrong_type(FoundValue::integer(42), "a string")},
      {"root id a number", base.with("root_id", "7").json(),
       wrong_type(FoundValue::integer(7), "a string")},
      {"email null", base.with("email", "null").json(), wrong_type(FoundValue::null(), "a string")},
      {"display name null", base.with("display_name", "null").json(),
       wrong_type(FoundValue::null(), "a string")},
      {"sync_enabled null", base.with("sync_enabled", "null").json(),
       wrong_type(FoundValue::null(), "a boolean")},
      {"sync_enabled a text", base.with("sync_enabled", R"("true")").json(),
       wrong_type(FoundValue::string("true"), "a boolean")},
      {"device id a number", base.with("device", R"({"id": 5, "name": "x"})").json(),
       wrong_type(FoundValue::integer(5), "a string")},
      {"device without name", base.with("device", R"({"id": "d"})").json(), missing("name")},
      {"device null", base.with("device", "null").json(),
       wrong_type(FoundValue::null(), "struct DeviceSummary")},
      {"device array of one", base.with("device", R"(["d"])").json(),
       wrong_length(1, "struct DeviceSummary with 2 elements")},
      {"quota null", base.with("quota", "null").json(),
       wrong_type(FoundValue::null(), "struct Quota")},
      {"quota without used", base.with("quota", R"({"total": 10})").json(), missing("used")},
      {"used negative", base.with("quota", R"({"used": -1})").json(),
       fails(DecodeError::invalid_value(FoundValue::negative_integer(-1), "u64"))},
      {"used a fraction", base.with("quota", R"({"used": 1.5})").json(),
       wrong_type(FoundValue::floating(1.5), "u64")},
      {"used a text", base.with("quota", R"({"used": "1"})").json(),
       wrong_type(FoundValue::string("1"), "u64")},
      {"unlimited null", base.with("quota", R"({"used": 1, "unlimited": null})").json(),
       wrong_type(FoundValue::null(), "a boolean")},
      {"quota array of one", base.with("quota", "[5]").json(),
       wrong_length(1, "struct Quota with 8 elements")},
      {"scope a number", base.with("quota", R"({"used": 1, "scope": 1})").json(),
       syntax_failure(Kind::ExpectedValue)},
      {"scope an empty object", base.with("quota", R"({"used": 1, "scope": {}})").json(),
       syntax_failure(Kind::ExpectedValue)},
      {"scope holding a value", base.with("quota", R"({"used": 1, "scope": {"user": 1}})").json(),
       wrong_type(FoundValue::integer(1), "unit")},
      {"features null", base.with("features", "null").json(),
       wrong_type(FoundValue::null(), "a sequence")},
      {"features a text", base.with("features", R"("trash")").json(),
       wrong_type(FoundValue::string("trash"), "a sequence")},
      {"features holding a number", base.with("features", R"(["trash", 1])").json(),
       wrong_type(FoundValue::integer(1), "a string")},
      {"record a text", R"("account")",
       wrong_type(FoundValue::string("account"), "struct AccountStatus")},
      {"user_id in another case is no user_id",
       base.without("user_id").with("User_id", R"("u-1")").json(), missing("user_id")},
  });
}

TEST(AccountStatusDecode, QuotaMembersAndScope) {
  // Like LenientCase, but its change applies to the quota alone, and expect must always be set
  // because the loop below calls it unchecked.
  struct Case {
    std::string_view name;
    std::string quota;
    std::function<void(Quota&)> expect;  // what changes from a quota with nothing but "used" 1
  };
  // For total, configured and scope, null means none, whereas a null unlimited fails the answer.
  // The text "none" is a scope of its own, distinct from no scope, and a name that matches
  // nothing, including "Organization" with its capital, gives Unknown. In array form the total has
  // to be present, if only as null: [1, null] decodes, while [5] is refused in the strict table
  // above.
  const std::vector<Case> cases = {
      {"largest used", R"({"used": 18446744073709551615})",
       [](Quota& q) { q.used = std::numeric_limits<std::uint64_t>::max(); }},
      {"nulls are none", R"({"used": 1, "total": null, "configured": null, "scope": null})",
       [](Quota&) {}},
      {"zero total is not none", R"({"used": 1, "total": 0})", [](Quota& q) { q.total = 0; }},
      {"scope by name", R"({"used": 1, "scope": "organization"})",
       [](Quota& q) { q.scope = QuotaScope::Organization; }},
      {"scope as a one-member object", R"({"used": 1, "scope": {"organization": null}})",
       [](Quota& q) { q.scope = QuotaScope::Organization; }},
      {"scope none is a scope", R"({"used": 1, "scope": "none"})",
       [](Quota& q) { q.scope = QuotaScope::None; }},
      {"scope in another case", R"({"used": 1, "scope": "Organization"})",
       [](Quota& q) { q.scope = QuotaScope::Unknown; }},
      {"scope of another name as an object", R"({"used": 1, "scope": {"team": null}})",
       [](Quota& q) { q.scope = QuotaScope::Unknown; }},
      {"array of used and a null total", "[1, null]", [](Quota&) {}},
      {"full array", R"([1, 2, "user", 3, 4, 5, true, false])",
       [](Quota& q) {
         // The order of these fields is the order of the array positions after used. The first
         // element, 1, needs no line because the loop has already set it.
         q.total = 2;
         q.scope = QuotaScope::User;
         q.files = 3;
         q.versions = 4;
         q.trash = 5;
         q.unlimited = true;
         q.configured = false;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountStatus expected = minimal_account();
    // Set before expect runs, so that the row with the largest used value can overwrite it.
    expected.quota.used = 1;
    c.expect(expected.quota);
    expect_body<AccountStatus>(minimal_members().with("quota", c.quota).json(), expected);
  }
}

TEST(AccountStatusDecode, EveryMemberCountsOnceButOnlyMalformedJsonFailsALenientOne) {
  const Members base = minimal_members();
  // The expected account for the rows whose extra member must leave no trace.
  AccountStatus ignored = minimal_account();
  // A known member may appear only once, even if it is lenient and its first value was null or
  // unusable; unknown members may repeat. Leniency covers values of the wrong shape, never broken
  // JSON. The nesting budget counts every level inside a known member: the record, the web_links
  // object and 126 arrays make 128 levels and fail, while the record and 126 arrays under tenant
  // make 127 and pass. An unknown member is skipped without that budget, so 300 levels do no harm.
  expect_bodies<AccountStatus>({
      {"logo twice", base.with("logo", R"({"hash": "h"})").repeated("logo", "null").json(),
       duplicate("logo")},
      {"logo twice, the first null", base.with("logo", "null").repeated("logo", "null").json(),
       duplicate("logo")},
      {"tenant twice", base.with("tenant", "5").repeated("tenant", "5").json(),
       duplicate("tenant")},
      {"web links twice", base.with("web_links", "{}").repeated("web_links", "{}").json(),
       duplicate("web_links")},
      {"unknown member twice", base.with("extra", "[1]").repeated("extra", "{}").json(), ignored},
      {"unknown member nested 300 deep", base.with("extra", nested_arrays(300)).json(), ignored},
      {"logo with a member but no value", base.with("logo", R"({"url": })").json(),
       syntax_failure(Kind::ExpectedValue)},
      {"groups left open", base.with("groups", R"([{"name": "A"})").json(),
       syntax_failure(Kind::ExpectedListCommaOrEnd)},
      {"modules with a comma before the bracket", base.with("modules", "[1,]").json(),
       syntax_failure(Kind::TrailingComma)},
      {"tenant with a raw control character", base.with("tenant", "[\"a\x01\"]").json(),
       syntax_failure(Kind::ControlCharacterInString)},
      // The record takes one level; a lenient value may open 126 more, never 127.
      {"tenant nested to the budget", base.with("tenant", nested_arrays(126)).json(), ignored},
      {"tenant nested past the budget", base.with("tenant", nested_arrays(127)).json(),
       syntax_failure(Kind::RecursionLimitExceeded)},
      {"web links nested past the budget",
       base.with("web_links", "{\"trash\": " + nested_arrays(126) + "}").json(),
       syntax_failure(Kind::RecursionLimitExceeded)},
  });
}

TEST(AccountStatusDecode, ArrayForm) {
  // The first eight positions, up to the last strict member. The tenant is fourth, between display
  // name and sync_enabled, so an array cannot leave it out as an object can; null holds its place
  // and gives the absent tenant. The opening and closing brackets are added by the users of this
  // text.
  const std::string required =
      R"("u-1", "ada@example.it", " Ada L. ", null, true, "r-1", {"used": 0},
         {"id": "d-1", "name": "Portatile"})";
  // Eight positions up to the device and thirteen lenient or defaulted ones after it. Adding a
  // member to the record changes this number and the array at the end of this test.
  const std::string kLength = "struct AccountStatus with 21 elements";
  const auto length = [&](std::uint64_t count) { return wrong_length(count, kLength); };
  expect_body<AccountStatus>("[" + required + "]", minimal_account());
  // Three elements are sent, yet the reported length is 4. The missing tenant takes its absent
  // value, and decoding fails only at sync_enabled, which has four positions before it. The count
  // is thus the position of the first strict member not found.
  expect_body<AccountStatus>(R"(["u-1", "ada@example.it", " Ada L. "])", length(4));
  // Here the device is the first member not found, with seven positions before it, so the reported
  // length equals the number of elements sent.
  expect_body<AccountStatus>(
      R"(["u-1", "ada@example.it", " Ada L. ", null, true, "r-1", {"used": 0}])", length(7));

  // Every member by position, each lenient one at a usable value.
  AccountStatus full = minimal_account();
  full.tenant = TenantRef{"t", "Acme"};
  full.organization = "Acme srl";
  full.groups = {{"g", "Team", WorkspaceRole::Editor, std::nullopt}};
  full.features = {"trash", "workspaces"};
  full.logo = OrgLogo{"u", "h", std::nullopt, std::nullopt};
  full.logo_dark = OrgLogo{"u", "d", std::nullopt, std::nullopt};
  full.storage_purchase_url = "https://shop/";
  full.account_type = AccountType::Pa;
  full.modules = std::vector<std::string>{"plesk_backup"};
  full.web_links = {{WebLinkKind::Trash, "https://web/t"}};
  full.module_counts = {{WebLinkKind::Trash, 2}};
  full.root_web_url = "https://web/";
  full.share_review = 3;
  full.workspaces_default_sync = false;
  // Left without its closing bracket so that the two checks below can end it differently. Records
  // inside the array may take either form: the light logo is an array and the dark one an object,
  // and the group stops after its role, which leaves its label none.
  const std::string all =
      R"(["u-1", "ada@example.it", " Ada L. ", ["t", "Acme"], true, "r-1", {"used": 0},
          {"id": "d-1", "name": "Portatile"}, "Acme srl", [["g", "Team", "editor"]],
          ["trash", "workspaces"], ["u", "h"], {"url": "u", "hash": "d"}, "https://shop/", "PA",
          ["plesk_backup"], {"trash": "https://web/t"}, {"trash": 2}, "https://web/",
          {"old_links": 3}, "not_synced")";
  expect_body<AccountStatus>(all + "]", full);
  // A 22nd element is reported as trailing characters, not as a wrong length, and it fails the
  // answer even though it is null. An array with too many elements inside a lenient member, such
  // as a tenant of three, only makes that member absent.
  expect_body<AccountStatus>(all + ", null]", syntax_failure(Kind::TrailingCharacters));
}

TEST(AccountStatusDecode, OneRecordAtTheReaderAndWholeBodiesFromAStream) {
  const std::string body = minimal_members().json();
  // The per-record functions work on a reader that the caller has already built; the body
  // functions used elsewhere start from the text or the stream itself.
  json_text::TextReader text(body);
  EXPECT_EQ(AccountStatus::from_text(text), minimal_account());

  json_text::test_support::ScriptedStream stream(body, {{3}, true, std::nullopt});
  json_text::StreamReader reader(stream);
  EXPECT_EQ(AccountStatus::from_reader(reader), minimal_account());

  // The record is complete and valid, and only the x after it is wrong. A decoder that stopped at
  // the closing brace would accept this, so the case proves that a whole body is read to its end.
  json_text::test_support::ScriptedStream whole(body + " x", {{1}, false, std::nullopt});
  const Result trailing = AccountStatus::body_from_reader(whole);
  // Reading error() makes sense only for a failed result, so the test has to stop here if decoding
  // succeeded.
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind(), Kind::TrailingCharacters);
}

// Exercises the step from raw records to groups without any JSON, so a failure here points at the
// trimming, id and role rules and not at the parser.
TEST(AccountGroups, FromRawRecords) {
  // One raw record and the groups it should yield: an empty list when the record is dropped,
  // otherwise a single group.
  struct Case {
    std::string_view name;
    RawGroup raw;
    std::vector<AccountGroup> expected;
  };
  const std::optional<std::string> none;
  // The raw fields are id, name, role and label. The id is an integer, a text or std::monostate,
  // which stands for no id and makes the trimmed name serve instead. A usable id does not save a
  // record without a name. The role is trimmed but compared with its case: " contributor " is
  // recognised, "Admin" becomes Unknown, and blanks alone give none.
  const std::vector<Case> cases = {
      {"name of two blanks dropped", {std::string("g"), "  ", none, none}, {}},
      {"no name dropped", {std::string("g"), none, "admin", none}, {}},
      {"integer id", {std::int64_t{7}, "Sales", none, none}, {{"7", "Sales", std::nullopt, none}}},
      {"negative id",
       {std::int64_t{-7}, "Sales", none, none},
       {{"-7", "Sales", std::nullopt, none}}},
      {"no id: the trimmed name",
       {std::monostate{}, " Sales ", none, none},
       {{"Sales", "Sales", std::nullopt, none}}},
      {"Unicode white space trimmed",
       {std::monostate{}, "\u2003Sales\u00a0", none, none},
       {{"Sales", "Sales", std::nullopt, none}}},
      {"text id kept with its blanks",
       {std::string(" g "), "N", none, none},
       {{" g ", "N", std::nullopt, none}}},
      {"role in another case is unknown",
       {std::string("g"), "N", "Admin", none},
       {{"g", "N", WorkspaceRole::Unknown, none}}},
      {"role of blanks is none",
       {std::string("g"), "N", "   ", none},
       {{"g", "N", std::nullopt, none}}},
      {"role and label trimmed",
       {std::string("g"), "N", " contributor ", " Capo "},
       {{"g", "N", WorkspaceRole::Contributor, "Capo"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each record is passed in a list of its own, so no row can affect another's result.
    EXPECT_EQ(groups_from_raw({c.raw}), c.expected);
  }
}

}  // namespace account_status_decode_test
}  // namespace
}  // namespace protocol
