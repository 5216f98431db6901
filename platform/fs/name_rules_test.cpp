#include "platform/fs/name_rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {
namespace fs_name_rules_test {

// The adapter must answer every operation as its policy does, for names on which the three
// platforms disagree, so no operation is wired to the wrong rule.
TEST(NamePolicyRules, AnswersAsItsPolicy) {
  const std::vector<std::string> names = {"a.txt", "CON",       "Thumbs.db",          "name.",
                                          "a:b",   "e\xcc\x81", std::string(300, 'x')};
  for (const NamePlatform platform :
       {NamePlatform::Windows, NamePlatform::MacOs, NamePlatform::Linux}) {
    const NamePolicy policy(platform);
    const NamePolicyRules rules(policy);
    const NameRules& as_rules = rules;
    EXPECT_EQ(as_rules.platform(), platform);
    EXPECT_EQ(rules.policy(), policy);
    EXPECT_EQ(as_rules.path_limit(), policy.path_limit());
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(variant_name(platform)) + " " + name);
      EXPECT_EQ(as_rules.validate_name(name), policy.validate_name(name));
      EXPECT_EQ(as_rules.normalize_name(name), policy.normalize_name(name));
      EXPECT_EQ(as_rules.is_os_junk(name), policy.is_os_junk(name));
      EXPECT_EQ(as_rules.name_len(name), policy.name_len(name));
      const RelPath path({"folder", name});
      for (const std::size_t base : {std::size_t{0}, policy.path_limit() - 200}) {
        EXPECT_EQ(as_rules.check_path_length(base, path), policy.check_path_length(base, path));
      }
    }
  }
}

}  // namespace fs_name_rules_test
}  // namespace
}  // namespace platform
