/*
 * Checks that account identities are normalised alike for folder owners and bindings, that a
 * binding stores the resolved root, and that state keys stay fixed and distinct. Expected keys are
 * written out as literals, so a change to the hashed text fails here.
 */
#include "service/state/identity.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/canonical_path.h"
#include "platform/fs/posix_test_support.h"

namespace service {
namespace {
namespace state_identity_test {

using platform::std_fs::test::ScratchDir;
using state::Binding;
using state::FolderOwner;

TEST(AccountIdentity, NormalisesAddressAndEmail) {
  // The second row has capitals, two trailing slashes, and Unicode spaces (U+00A0, U+2003) round
  // the e-mail. A path after the host is kept, and an address of just "/" ends up empty.
  struct Case {
    const char* url;
    const char* email;
    FolderOwner owner;
  } cases[] = {
      {"https://archivio.example",
       "anna@example.it",
       {"https://archivio.example", "anna@example.it"}},
      {"  HTTPS://Archivio.Example//\t",
       "\u00a0Anna@Example.IT\u2003",
       {"https://archivio.example", "anna@example.it"}},
      {"https://archivio.example/base/",
       "ÀNNA@example.it",
       {"https://archivio.example/base", "ànna@example.it"}},
      {"/", " ", {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOwner::for_account(c.url, c.email), c.owner) << c.url;
    const Binding bound = Binding::for_root(c.url, c.email, "/x");
    EXPECT_EQ(bound.server_url, c.owner.server_url);
    EXPECT_EQ(bound.email, c.owner.email);
  }
}

TEST(AccountIdentity, BindingTakesTheCanonicalRoot) {
  ScratchDir dir;
  dir.mkdir("real/Sync");
  dir.symlink("linked", dir / "real");
  // The expected root is resolved too, because the scratch folder's own path may run through a
  // link.
  const std::string real = *platform::std_fs::canonical_folder(dir / "real");
  EXPECT_EQ(Binding::for_root("u", "e", dir / "linked/Sync").local_root, real + "/Sync");
  // "Later" does not exist: the link before it is still resolved and the last name is kept.
  EXPECT_EQ(Binding::for_root("u", "e", dir / "linked/Later").local_root, real + "/Later");
}

TEST(StateKey, KnownDigestOfTheDocumentedText) {
  // The key names a folder on the user's disk: it may never change between versions.
  EXPECT_EQ(state_key({"https://archivio.example", "anna@example.it", "/home/anna/Sync"}),
            "0e984ba2d6e9c30b");
  // A root that is not UTF-8 is keyed by its display text.
  EXPECT_EQ(state_key({"https://archivio.example", "anna@example.it", "/home/anna/\xffSync"}),
            "ef00e90da0dfaa1a");
}

TEST(StateKey, OneKeyPerAccountAndRoot) {
  const Binding base{"https://archivio.example", "anna@example.it", "/home/anna/Sync"};
  std::set<std::string> keys;
  // Each binding after the first differs from the base in one part. The trailing "/" counts as a
  // difference because state_key hashes the root as given.
  for (const Binding& binding : {base, Binding{base.server_url, base.email, "/home/anna/Other"},
                                 Binding{base.server_url, "bruno@example.it", base.local_root},
                                 Binding{"https://altro.example", base.email, base.local_root},
                                 Binding{base.server_url, base.email, "/home/anna/Sync/"}}) {
    const std::string key = state_key(binding);
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(state_key(base), state_key(Binding(base)));
}

}  // namespace state_identity_test
}  // namespace
}  // namespace service
