/*
 * Runs demo_authority on files written to a scratch folder, then on the two values that stand for
 * no variable. The result has two layers, and the tests tell them apart: an error ends the
 * program, while a success may hold an authority or none.
 */
#include "app/gtk/demo_authority.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/posix_test_support.h"
#include "testing/test_ca.h"

namespace app::shell {
namespace {
namespace gtk_demo_authority_test {

TEST(DemoAuthority, OnlyAFileOfCertificatesIsTrustedAndAnyOtherEndsTheProgram) {
  platform::std_fs::test::ScratchDir dir;
  const std::string ca_pem = test_support::shared_test_ca().ca_pem();
  // The markers are there but the content is no certificate, so it is counted as marked and never
  // as read.
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: the file does not exist
    bool trusted;
    const char* error;  // a text of the message, when it ends the program
  };
  const Case cases[] = {
      {"the authority's certificate", ca_pem, true, nullptr},
      {"two certificates", ca_pem + test_support::shared_test_ca().server().cert_pem, true,
       nullptr},
      {"a missing file", std::nullopt, false, "non si può leggere"},
      {"an empty file", "", false, "non contiene un certificato"},
      {"a key and no certificate", test_support::shared_test_ca().server().key_pem, false,
       "non contiene un certificato"},
      {"a damaged certificate", broken, false, "non contiene un certificato"},
      {"a good one beside a damaged one", ca_pem + broken, false, "non contiene un certificato"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a path of its own, so the missing file is not one left by an earlier row.
    const std::string path = dir.path() + "/ca-" + std::to_string(n++) + ".pem";
    // The temporary stream closes at the end of the statement, so the contents are on file before
    // demo_authority opens it.
    if (c.contents) std::ofstream(path, std::ios::binary) << *c.contents;
    const auto authority = demo_authority(path.c_str());
    if (c.trusted) {
      // Both layers are asserted before the double dereference below.
      ASSERT_TRUE(authority.has_value()) << authority.error();
      ASSERT_TRUE(authority->has_value());
      EXPECT_EQ((*authority)->pem, *c.contents);
      EXPECT_NE(demo_authority_warning(**authority).find(path), std::string::npos);
    } else {
      ASSERT_FALSE(authority.has_value());
      EXPECT_NE(authority.error().find(c.error), std::string::npos) << authority.error();
      // The user has to learn which file was refused, so the message must hold the path as well as
      // the reason.
      EXPECT_NE(authority.error().find(path), std::string::npos) << authority.error();
    }
  }
}

TEST(DemoAuthority, WithoutTheVariableTheSystemsTrustHolds) {
  // The cast gives both elements the type const char*; a bare nullptr beside "" would leave the
  // list's type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    const auto authority = demo_authority(value);
    ASSERT_TRUE(authority.has_value());
    EXPECT_FALSE(authority->has_value());
  }
}

}  // namespace gtk_demo_authority_test
}  // namespace
}  // namespace app::shell
