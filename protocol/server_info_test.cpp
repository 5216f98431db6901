/*
 * Checks how ServerInfo turns what a server announces into answers: which capabilities are on,
 * what limits apply and which legal links may be used. Tests fill a ServerInfo by hand, call one
 * query method and compare the result, mostly by looping over tables whose labels are printed when
 * a case fails. The flag-driven capabilities share one table of member pointers, so the same cases
 * run against each of them. No state passes between tests apart from that constant table.
 */
#include "protocol/server_info.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace protocol {
namespace {
namespace server_info_test {

// Every other field keeps its default, so a test that starts here sees the effect of the feature
// list alone.
ServerInfo with_features(std::vector<std::string> features) {
  ServerInfo info;
  info.features = std::move(features);
  return info;
}

// The four capabilities that a flag or a feature name each switch on.
struct FlaggedCapability {
  std::string name;
  // A pointer to member names the field without tying it to an object, so a loop can set the same
  // flag on a fresh ServerInfo for each case.
  std::optional<bool> ServerInfo::*flag;
  std::string feature;
  bool (ServerInfo::*test)() const;
};

// The table is built on the first call and handed out by reference. A row added here is picked up
// by both tests that loop over it.
const std::vector<FlaggedCapability>& flagged_capabilities() {
  static const std::vector<FlaggedCapability> capabilities = {
      {"device wipe", &ServerInfo::device_wipe, "device_wipe", &ServerInfo::supports_device_wipe},
      {"browser login", &ServerInfo::browser_login, "browser_login",
       &ServerInfo::supports_browser_login},
      {"security pause", &ServerInfo::security_pause, "security_pause",
       &ServerInfo::supports_security_pause},
      {"ransomware list", &ServerInfo::ransomware_list, "ransomware_list",
       &ServerInfo::supports_ransomware_list},
  };
  return capabilities;
}

// Needs a non-empty text that starts with a lowercase ASCII letter, since nothing is checked: 'd'
// - 'a' + 'A' gives 'D', so "device_wipe" becomes "Device_wipe". The text is taken by value, so
// the table's own string stays as it was.
std::string capitalised(std::string text) {
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

TEST(ServerInfoCapabilities, FlagOrFeatureNameSwitchesEachOn) {
  struct Case {
    std::string label;
    std::optional<bool> flag;
    enum class Feature { Absent, Named, Capitalised, OtherOnly } feature;
    bool expected;
  };
  using F = Case::Feature;
  const std::vector<Case> cases = {
      {"nothing said", std::nullopt, F::Absent, false},
      {"flag false, no feature", false, F::Absent, false},
      {"flag true", true, F::Absent, true},
      {"feature named, no flag", std::nullopt, F::Named, true},
      {"feature named, flag false", false, F::Named, true},
      {"flag true and feature named", true, F::Named, true},
      {"feature in capitals", std::nullopt, F::Capitalised, false},
      {"only other features", false, F::OtherOnly, false},
  };
  for (const FlaggedCapability& capability : flagged_capabilities()) {
    for (const Case& c : cases) {
      ServerInfo info;
      switch (c.feature) {
        case F::Absent:
          break;
        case F::Named:
          info.features = {"tus", capability.feature};
          break;
        case F::Capitalised:
          info.features = {capitalised(capability.feature)};
          break;
        case F::OtherOnly:
          // The suffixed name, such as "device_wipe_v2", begins with the real one, so matching by
          // prefix or substring would fail this case.
          info.features = {"tus", "trash", capability.feature + "_v2"};
          break;
      }
      info.*(capability.flag) = c.flag;
      // The inner parentheses are required: a call binds tighter than .*, so without them the
      // member pointer itself would be called.
      EXPECT_EQ((info.*(capability.test))(), c.expected) << capability.name << ": " << c.label;
    }
  }
}

// Pairs each capability with each of the four, 16 pairs in all, and expects true only where a row
// meets itself. A query method wired to a neighbour's flag or feature name would show up here.
TEST(ServerInfoCapabilities, EachFlagSwitchesOnlyItsOwnCapability) {
  for (const FlaggedCapability& flagged : flagged_capabilities()) {
    ServerInfo by_flag;
    by_flag.*(flagged.flag) = true;
    const ServerInfo by_feature = with_features({flagged.feature});
    for (const FlaggedCapability& other : flagged_capabilities()) {
      // Rows are told apart by name, so names in the table must stay distinct.
      const bool expected = other.name == flagged.name;
      EXPECT_EQ((by_flag.*(other.test))(), expected) << flagged.name << " flag, " << other.name;
      EXPECT_EQ((by_feature.*(other.test))(), expected)
          << flagged.name << " feature, " << other.name;
    }
  }
}

TEST(ServerInfoCapabilities, TrashOperationIdComesFromTheFeatureListOnly) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"trash"}, false},
      {{"trash", "trash_operation_id"}, true},
      {{"Trash_Operation_Id"}, false},
      {{"trash_operation_id "}, false},
  };
  for (const auto& [features, expected] : cases) {
    EXPECT_EQ(with_features(features).has_trash_operation_id(), expected)
        << ::testing::PrintToString(features);
  }
}

TEST(ServerInfoCapabilities, TrashLimitsNeedTheRecordAndTheFeature) {
  // The fields get values of their own so that the comparison covers the contents of the returned
  // record, not just its presence.
  TrashLimits limits;
  limits.page_max = 50;
  limits.operation_id_header = "X-Operation-Id";
  struct Case {
    std::string label;
    std::vector<std::string> features;
    std::optional<TrashLimits> trash;
    std::optional<TrashLimits> expected;
  };
  const std::vector<Case> cases = {
      {"record and feature", {"tus", "trash"}, limits, limits},
      {"record without the feature", {"tus"}, limits, std::nullopt},
      {"feature in capitals", {"Trash"}, limits, std::nullopt},
      {"feature without the record", {"trash"}, std::nullopt, std::nullopt},
      {"only a related feature", {"trash_operation_id"}, limits, std::nullopt},
  };
  for (const Case& c : cases) {
    ServerInfo info = with_features(c.features);
    info.trash = c.trash;
    EXPECT_EQ(info.trash_limits_if_supported(), c.expected) << c.label;
  }
}

TEST(ServerInfoCapabilities, ParallelTransferLimitOfZeroMeansNone) {
  // Zero gives the same result as no value at all, while 1 and the largest 32-bit value,
  // 4294967295, come back unchanged.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> cases = {
      {std::nullopt, std::nullopt}, {0, std::nullopt}, {1, 1}, {4, 4}, {4294967295u, 4294967295u},
  };
  for (const auto& [cap, expected] : cases) {
    ServerInfo info;
    info.max_parallel_transfers = cap;
    EXPECT_EQ(info.parallel_transfer_limit(), expected) << ::testing::PrintToString(cap);
  }
}

LegalUrls good_legal_urls() {
  return {"https://legal.example/terms", "https://legal.example/privacy",
          "https://legal.example/cookies", "https://legal.example/aup",
          "https://legal.example/accept"};
}

TEST(ServerInfoCapabilities, LegalUrlsAreCheckedAsAWhole) {
  const LegalUrls good = good_legal_urls();
  // Serves both as an input and as the expected result when the acceptance link is refused.
  LegalUrls without_acceptance = good;
  without_acceptance.acceptance.reset();

  struct Case {
    std::string label;
    std::optional<bool> legal_pages;
    std::optional<LegalUrls> sent;
    std::optional<LegalUrls> expected;
  };
  // Not const, because the loops below append their generated cases before the table is run.
  std::vector<Case> cases = {
      {"all good", true, good, good},
      {"legal pages not said", std::nullopt, good, std::nullopt},
      {"legal pages false", false, good, std::nullopt},
      {"no links", true, std::nullopt, std::nullopt},
      {"no acceptance link", true, without_acceptance, without_acceptance},
  };
  // One bad required link, whichever, drops every link.
  for (std::string LegalUrls::*link :
       {&LegalUrls::terms, &LegalUrls::privacy, &LegalUrls::cookies, &LegalUrls::acceptable_use}) {
    // Five bad values for each of four links add 20 cases. The uppercase scheme is among them, so
    // the scheme is matched by case.
    for (const std::string bad : {"http://legal.example/x", "HTTPS://legal.example/x", "",
                                  "https://user@legal.example/x", "https://legal.example/a b"}) {
      LegalUrls sent = good;
      sent.*link = bad;
      cases.push_back({"bad required link " + bad, true, sent, std::nullopt});
    }
  }
  // A bad acceptance link drops only itself.
  for (const std::string bad : {"http://legal.example/accept", "https://", "https://bad_host/"}) {
    // Starting from the good set keeps the four required links valid, so only the acceptance link
    // can change the result.
    LegalUrls sent = good;
    sent.acceptance = bad;
    cases.push_back({"bad acceptance " + bad, true, sent, without_acceptance});
  }
  // The links come back as the check returns them: trimmed.
  LegalUrls padded = good;
  padded.terms = "  " + good.terms + "\n";
  padded.acceptance = "\t" + *good.acceptance;
  cases.push_back({"padded links", true, padded, good});

  for (const Case& c : cases) {
    ServerInfo info;
    info.legal_pages = c.legal_pages;
    info.legal_urls = c.sent;
    EXPECT_EQ(info.checked_legal_urls(), c.expected) << c.label;
  }
}

TEST(FeaturesIncludeTus, OnlyTheExactEntry) {
  // The entry counts wherever it stands in the list; here it comes second.
  EXPECT_TRUE(features_include_tus({"trash", "tus"}));
  EXPECT_FALSE(features_include_tus({}));
  EXPECT_FALSE(features_include_tus({"TUS", " tus", "tus ", "tus2"}));
}

}  // namespace server_info_test
}  // namespace
}  // namespace protocol
