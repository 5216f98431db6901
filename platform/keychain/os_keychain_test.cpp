// The adapter against a real Secret Service. Each case runs on a private session bus with a fresh,
// unlocked gnome-keyring (scripts/with-keyring starts both), so these tests fail, never skip, when
// no service answers.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/keychain/keychain.h"
#include "platform/keychain/secret_schema.h"
#include "testing/expected_matchers.h"

// The libraries keep process-wide singletons (the bus connection, the service proxy, type
// registrations) for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by its unmangled name, hence extern "C". Each line is one
  // suppression, and a leak is dropped when a frame of its allocation stack matches one of the
  // named libraries.
  return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libsecret-1.so\n";
}

namespace platform {
namespace {
namespace keychain_os_keychain_test {

using ::testing_support::IsErrorThat;
using ::testing_support::IsOk;
using ::testing_support::IsOkAndHolds;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

// Builds a service name from the running test, ending for example in
// "OsKeychain.AnEmptyTextIsKeptAsAnEmptyText", so items left behind by one case never match
// another's lookups. It must be called while a test runs, because the current test info is null
// outside one.
std::string test_service() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("com.velucarta.test.") + info->test_suite_name() + "." + info->name();
}

// Stores an item straight through the library, beside the adapter, with the given schema.
void plant(const SecretSchema& schema, const char* collection, const std::string& service,
           const std::string& user, std::string_view bytes) {
  // The table has no destroy functions, so it borrows the keys and values: `service` and `user`
  // must outlive it. The const_casts only satisfy the gpointer parameters.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  // The length is passed explicitly and the content type is binary, so bytes that are not text can
  // be stored as well.
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  GError* error = nullptr;
  // A store replaces an item with the same schema and attributes in the same collection. A second
  // match therefore has to be planted in another collection.
  const gboolean stored = secret_service_store_sync(nullptr, &schema, attributes, collection,
                                                    "planted by a test", value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  // ASSERT_TRUE returns from this helper only, so the calling test still runs on after a failed
  // store and reports its own failures too.
  ASSERT_TRUE(stored) << (error != nullptr ? error->message : "no error");
}

// How many items of the given schema carry these names, in every collection.
guint count_items(const SecretSchema& schema, const std::string& service, const std::string& user) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL asks for every match; without it the search stops at one item and a
  // duplicate would go unseen. Secrets are not loaded, as only the number matters.
  GList* items =
      secret_service_search_sync(nullptr, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  // The streamed message is evaluated only when the expectation fails, which is exactly when
  // `error` is not null.
  EXPECT_EQ(error, nullptr) << error->message;
  if (error != nullptr) g_error_free(error);
  // No match is a null list, which GLib treats as an empty one: the length is 0 and the free below
  // does nothing.
  const guint count = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return count;
}

// Uses the same two attribute names under a different schema name. SECRET_SCHEMA_NONE makes
// libsecret match the schema name too, so items stored with this schema stay distinct from the
// adapter's. The entry with a null name ends the attribute list.
const SecretSchema& foreign_schema() {
  static const SecretSchema schema = {"org.example.SomeoneElse",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return schema;
}

// A missing entry is a success that holds nullopt, not an error, so callers can tell "nothing
// stored" from "could not look".
TEST(OsKeychain, AnEntryNeverWrittenReadsAsNone) {
  OsKeychain keychain;
  EXPECT_THAT(keychain.read_secret(test_service(), "https://a.example ann@example.com"),
              IsOkAndHolds(Eq(std::nullopt)));
}

TEST(OsKeychain, ASecondWriteLeavesOnlyTheSecondText) {
  const std::string service = test_service();
  const std::string user = "https://a.example ann@example.com";
  OsKeychain keychain;
  ASSERT_THAT(keychain.write_secret(service, user, "first"), IsOk());
  // The second text has quotes, braces and a two-byte UTF-8 character, so the read below also
  // shows that such text comes back unchanged.
  ASSERT_THAT(keychain.write_secret(service, user, "second {\"è\":null}"), IsOk());
  EXPECT_THAT(keychain.read_secret(service, user),
              IsOkAndHolds(Optional(Eq(std::string("second {\"è\":null}")))));
  // Asks the store directly, past the adapter: a count of 1 means the second write replaced the
  // first item instead of adding one beside it.
  EXPECT_EQ(count_items(keychain::secret_schema(), service, user), 1u);
  // Another user name under the same service is another entry.
  EXPECT_THAT(keychain.read_secret(service, "proxy"), IsOkAndHolds(Eq(std::nullopt)));
}

// The optional must hold an empty string. Treating length zero as absence would give nullopt here
// and fail the match.
TEST(OsKeychain, AnEmptyTextIsKeptAsAnEmptyText) {
  const std::string service = test_service();
  ASSERT_THAT(keychain::write_secret(service, "proxy", ""), IsOk());
  EXPECT_THAT(keychain::read_secret(service, "proxy"), IsOkAndHolds(Optional(Eq(std::string()))));
}

TEST(OsKeychain, DeletingTwiceSucceedsAndTheEntryIsGone) {
  const std::string service = test_service();
  OsKeychain keychain;
  ASSERT_THAT(keychain.write_secret(service, "proxy", "hunter2"), IsOk());
  EXPECT_THAT(keychain.delete_secret(service, "proxy"), IsOk());
  // The second delete finds nothing to remove and still succeeds, so a caller need not check for
  // the entry first.
  EXPECT_THAT(keychain.delete_secret(service, "proxy"), IsOk());
  EXPECT_THAT(keychain.read_secret(service, "proxy"), IsOkAndHolds(Eq(std::nullopt)));
  EXPECT_EQ(count_items(keychain::secret_schema(), service, "proxy"), 0u);
}

TEST(OsKeychain, AStoredSecretThatIsNotTextReadsAsTheUtf8Failure) {
  const std::string service = test_service();
  // The bytes 0xff and 0xfe never occur in UTF-8. The item is planted because the adapter's own
  // write refuses such text, and the expected failure is a fixed constant that quotes none of the
  // stored bytes.
  plant(keychain::secret_schema(), SECRET_COLLECTION_DEFAULT, service, "proxy", "ok\xff\xfe");
  EXPECT_THAT(keychain::read_secret(service, "proxy"),
              IsErrorThat(Eq(std::string(keychain::kNotUtf8))));
}

TEST(OsKeychain, TwoMatchingItemsFailReadAndWriteAndAreBothDeleted) {
  const std::string service = test_service();
  const std::string user = "https://a.example ann@example.com";
  ASSERT_THAT(keychain::write_secret(service, user, "in the login keyring"), IsOk());
  // The second item goes to the session collection, since a store into the collection that holds
  // the first would replace it and leave a single match.
  plant(keychain::secret_schema(), SECRET_COLLECTION_SESSION, service, user, "in the session");
  const std::string expected = "Entry is matched by 2 credentials: {service: \"" + service +
                               "\", username: \"https://a.example ann@example.com\"}";
  EXPECT_THAT(keychain::read_secret(service, user), IsErrorThat(Eq(expected)));
  // Write refuses as read does, rather than picking one of the two items to overwrite.
  EXPECT_THAT(keychain::write_secret(service, user, "third"), IsErrorThat(Eq(expected)));
  // Neither secret leaked into the text.
  EXPECT_THAT(keychain::read_secret(service, user), IsErrorThat(Not(HasSubstr("keyring"))));
  // Delete is the way out of the ambiguous state: it removes both matches, after which a read
  // finds none instead of failing.
  EXPECT_THAT(keychain::delete_secret(service, user), IsOk());
  EXPECT_THAT(keychain::read_secret(service, user), IsOkAndHolds(Eq(std::nullopt)));
}

TEST(OsKeychain, AnotherProgramsItemWithTheSameAttributesIsLeftAlone) {
  const std::string service = test_service();
  plant(foreign_schema(), SECRET_COLLECTION_DEFAULT, service, "proxy", "theirs");
  // The planted item has the same service and user name, but its schema name differs, so the
  // adapter sees no entry.
  EXPECT_THAT(keychain::read_secret(service, "proxy"), IsOkAndHolds(Eq(std::nullopt)));
  ASSERT_THAT(keychain::write_secret(service, "proxy", "ours"), IsOk());
  EXPECT_THAT(keychain::read_secret(service, "proxy"), IsOkAndHolds(Optional(Eq("ours"))));
  ASSERT_THAT(keychain::delete_secret(service, "proxy"), IsOk());
  // A count of 1 after a write and a delete under the same names shows that neither of them
  // replaced or removed the other program's item.
  EXPECT_EQ(count_items(foreign_schema(), service, "proxy"), 1u);
}

TEST(OsKeychain, NamesAndTextsTheLibraryCannotTakeAreRefusedBeforeAnyCall) {
  const std::string service = test_service();
  struct Case {
    std::string service;
    std::string user;
    std::string text;
    std::string failure;
  };
  // The strings with an embedded NUL need an explicit length: without the 3, "a\0b" would be cut
  // to "a", a valid name. In "\xc3(" the byte 0xc3 opens a two-byte sequence, but "(" is 0x28,
  // outside the continuation range 0x80 to 0xbf.
  const Case cases[] = {
      {"", "proxy", "x", "Attribute service is invalid: empty"},
      {service, "", "x", "Attribute username is invalid: empty"},
      {std::string("a\0b", 3), "proxy", "x", "Attribute service is invalid: contains NUL"},
      {service, std::string("pro\0xy", 6), "x", "Attribute username is invalid: contains NUL"},
      {"\xc3(", "proxy", "x", "Attribute service is invalid: not valid UTF-8"},
      {service, "pr\xffoxy", "x", "Attribute username is invalid: not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    // All three operations must give the same text for a bad name, so the name rules cannot drift
    // apart between them.
    EXPECT_THAT(keychain::read_secret(c.service, c.user), IsErrorThat(Eq(c.failure)));
    EXPECT_THAT(keychain::write_secret(c.service, c.user, c.text), IsErrorThat(Eq(c.failure)));
    EXPECT_THAT(keychain::delete_secret(c.service, c.user), IsErrorThat(Eq(c.failure)));
  }
  // The text is checked too, and never quoted: it may be the secret.
  EXPECT_THAT(keychain::write_secret(service, "proxy", std::string("se\0cret", 7)),
              IsErrorThat(Eq("Attribute secret is invalid: contains NUL")));
  // The literal is split because "c" is a hex digit: written in one piece, the escape would run on
  // as \xc0c. The byte 0xc0 is never valid in UTF-8.
  EXPECT_THAT(keychain::write_secret(service, "proxy",
                                     "se\xc0"
                                     "cret"),
              IsErrorThat(Eq("Attribute secret is invalid: not valid UTF-8")));
  // The two refused writes above used valid names, so this read would find anything they had
  // stored.
  EXPECT_THAT(keychain::read_secret(service, "proxy"), IsOkAndHolds(Eq(std::nullopt)));
}

// libsecret keeps one bus connection per process, so the missing bus is met in a process of its
// own: the death test re-runs this program for this case alone, and the child connects first
// to a socket that does not exist.
void report_without_bus() {
  // This must come before the first libsecret call, because the connection made then is kept. The
  // final 1 overwrites the address of the bus that the other tests use.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velucarta-no-bus", 1);
  const auto read = keychain::read_secret("com.velucarta.test", "proxy");
  const auto written = keychain::write_secret("com.velucarta.test", "proxy", "x");
  const auto deleted = keychain::delete_secret("com.velucarta.test", "proxy");
  const std::string_view prefix = keychain::kUnreachablePrefix;
  // The `!` tests come first so that error() is reached only on results that hold an error;
  // calling it on one that holds a value is undefined.
  const bool all_unreachable = !read && !written && !deleted && read.error().starts_with(prefix) &&
                               written.error().starts_with(prefix) &&
                               deleted.error().starts_with(prefix);
  // Printed to stderr because that is the stream a death test matches its pattern against.
  std::fprintf(stderr, "read: %s\n", read ? "value" : read.error().c_str());
  std::fprintf(stderr, "write: %s\n", written ? "done" : written.error().c_str());
  std::fprintf(stderr, "delete: %s\n", deleted ? "done" : deleted.error().c_str());
  // The exit code carries the verdict to the parent, which expects 0. Returning instead of exiting
  // would itself fail the death test.
  std::exit(all_unreachable ? 0 : 1);
}

// GoogleTest runs suites whose names end in "DeathTest" before the others.
TEST(OsKeychainDeathTest, NoSessionBusIsReportedAsUnreachable) {
  // The "threadsafe" style starts the program afresh for the child. A plain fork would inherit any
  // bus connection already open in the parent, and the changed address would then have no effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_without_bus(), ::testing::ExitedWithCode(0),
              "read: Couldn't access platform secure storage: .+\n"
              "write: Couldn't access platform secure storage: .+\n"
              "delete: Couldn't access platform secure storage: .+");
}

}  // namespace keychain_os_keychain_test
}  // namespace
}  // namespace platform
