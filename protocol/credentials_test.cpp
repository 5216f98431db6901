/*
 * Checks the session value and the in-memory store that holds it. The value tests build a session
 * from a token pair, compare its written JSON byte for byte, send it through writing and reading,
 * and then feed the reader texts it must accept or refuse, down to the reported column. One test
 * looks for token text in the failures themselves. The store tests follow one session through
 * save, load, replace and delete, and show that the caller and the store share no state.
 */
#include "protocol/credentials.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/credentials_test_support.h"
#include "protocol/record_test_support.h"

namespace protocol {
namespace {
namespace credentials_test {

StoredCredentials session(const std::string& tag) { return test_support::tagged_session(tag); }

TEST(StoredCredentials, IsBuiltFromATokenPairWithoutTheLifetimes) {
  // The two lifetimes are set although StoredCredentials has no member for them, so the comparison
  // below covers all that is kept.
  const TokenPair tokens{.access_token = "at",
                         .access_expires_in_s = 3600,
                         .refresh_token = "rt",
                         .device_id = "dev",
                         .refresh_expires_in_s = 86400};
  EXPECT_EQ(StoredCredentials::from_token_pair("https://a.example", "", tokens),
            (StoredCredentials{.server_url = "https://a.example",
                               .account_email = "",
                               .device_id = "dev",
                               .refresh_token = "rt",
                               .access_token = "at"}));
  // An optional holding "" differs from an empty optional, so comparing with "" fails if the
  // conversion ever turns an empty token into none.
  const TokenPair empty_access{.access_token = "", .refresh_token = "rt", .device_id = "dev"};
  EXPECT_EQ(StoredCredentials::from_token_pair("s", "e", empty_access).access_token, "")
      << "an empty access token is still present";
}

TEST(StoredCredentials, IsWrittenAsCompactJsonInDeclarationOrder) {
  struct Case {
    std::string label;
    StoredCredentials session;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"with access token", session("a"),
       R"({"server_url":"https://archivio.example/a","account_email":"a@example.it",)"
       R"("device_id":"device-a","refresh_token":"refresh-a","access_token":"access-a"})"},
      {"without access token",
       StoredCredentials{
           .server_url = "s", .account_email = "", .device_id = "d", .refresh_token = "r"},
       R"({"server_url":"s","account_email":"","device_id":"d","refresh_token":"r",)"
       R"("access_token":null})"},
      {"escapes", StoredCredentials{.server_url = "a\"\\\n\u00e8", .access_token = "\x01"},
       R"({"server_url":"a\"\\\n)"
       "\u00e8"
       R"(","account_email":"","device_id":"","refresh_token":"","access_token":"\u0001"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.session.to_json(), c.expected) << c.label;
}

TEST(StoredCredentials, RoundTripsThroughItsJson) {
  // The three sessions cover a full one, one without an access token, and one with characters that
  // need escaping, including the control characters 0x01 and 0x1f.
  for (const StoredCredentials& original :
       {session("a"), StoredCredentials{.server_url = "s", .device_id = "d", .refresh_token = "r"},
        StoredCredentials{.server_url = "a\"\\\n\u00e8",
        .access_token = std::string("\x01\x1f")}}) {
    EXPECT_EQ(StoredCredentials::from_json(original.to_json()).value(), original);
  }
}

TEST(StoredCredentials, ReadsTheKeychainTextStrictly) {
  // Both accepted texts must give this same value, so a null access token and an absent one cannot
  // be told apart after reading.
  const StoredCredentials without_access{
      .server_url = "s", .account_email = "e", .device_id = "d", .refresh_token = "r"};
  struct Case {
    std::string label;
    std::string text;
    std::string outcome;
  };
  // The unknown member holds an object inside an array, so skipping it means passing over a nested
  // value, not just a single token.
  const std::vector<Case> ok = {
      {"access token null",
       R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":"r",)"
       R"("access_token":null})",
       "ok"},
      {"access token absent, members in another order, unknown members, white space after",
       " {\"refresh_token\":\"r\",\"x\":[{}],\"device_id\":\"d\",\"account_email\":\"e\","
       "\"server_url\":\"s\"} \t\r\n",
       "ok"},
  };
  for (const Case& c : ok) {
    const auto read = StoredCredentials::from_json(c.text);
    // Stops the test on a failure, because the next line dereferences the result and that needs a
    // value.
    ASSERT_EQ(test_support::outcome(read), c.outcome) << c.label;
    EXPECT_EQ(*read, without_access) << c.label;
  }

  // The columns show where reading stood. A missing member is reported at the closing brace: the
  // first text is 58 bytes long, hence column 58. A repeated name is reported at the colon after
  // it: the second refresh_token ends at byte 89, hence 90. A number is reported just past its
  // last digit, 75 + 1 = 76, and the 19-byte bare string at 20. Wrong types are named without
  // their value, since the record is declared secret.
  const std::vector<Case> failing = {
      {"no device id", R"({"server_url":"s","account_email":"e","refresh_token":"r"})",
       "missing field `device_id` at line 1 column 58"},
      {"an empty object", "{}", "missing field `server_url` at line 1 column 2"},
      {"a repeated member",
       R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":"r",)"
       R"("refresh_token":"r"})",
       "duplicate field `refresh_token` at line 1 column 90"},
      {"a repeated access token, first null",
       R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":"r",)"
       R"("access_token":null,"access_token":"a"})",
       "duplicate field `access_token` at line 1 column 109"},
      {"text after the object",
       R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":"r"} x)",
       "trailing characters at line 1 column 76"},
      {"a second object after it",
       R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":"r"}{})",
       "trailing characters at line 1 column 75"},
      {"a token that is a number",
       R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":12345})",
       "invalid type: integer, expected a string at line 1 column 76"},
      {"not an object", R"("secret-token-text")",
       "invalid type: string, expected struct StoredCredentials at line 1 column 20"},
      {"empty text", "", "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : failing) {
    EXPECT_EQ(test_support::outcome(StoredCredentials::from_json(c.text)), c.outcome) << c.label;
  }
}

TEST(StoredCredentials, AFailureNeverCarriesTheTextItFound) {
  const std::string secret = "rt-secret-0123456789";
  // The texts fail at different moments: after the token was read, before it is reached, with the
  // token as the whole body, and with the token in a member that was read before the faulty one.
  for (const std::string& text : {
           R"({"server_url":"s","account_email":"e","device_id":"d","refresh_token":")" + secret +
               R"(","access_token":7})",
           R"({"server_url":"s","account_email":"e","device_id":[],"refresh_token":")" + secret +
               "\"}",
           "\"" + secret + "\"",
           R"({"server_url":")" + secret + R"(","account_email":true})",
       }) {
    const auto read = StoredCredentials::from_json(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_TRUE(read.error().secret());
    EXPECT_EQ(read.error().message().find(secret), std::string::npos) << read.error().message();
    // Looks at the stored value as well as the sentence, since a caller can reach it through
    // found() without ever calling message().
    EXPECT_EQ(read.error().found().value.find(secret), std::string::npos);
  }
}

TEST(MemoryCredentialStore, HoldsOneSessionAndHandsOutCopies) {
  auto store = std::make_shared<MemoryCredentialStore>();
  EXPECT_EQ(store->load(), std::nullopt) << "a new store is empty";
  EXPECT_EQ(store->load_cached().value(), std::nullopt);
  EXPECT_EQ(store->read_keychain().value(), std::nullopt);

  StoredCredentials first = session("1");
  store->save(first);
  // Changes the caller's object after the save; if the store kept a reference, the next load would
  // show this text.
  first.refresh_token = "changed after saving";
  EXPECT_EQ(store->load(), session("1")) << "the store took a copy";

  std::optional<StoredCredentials> loaded = store->load();
  // The access token is dropped from the loaded value only, so the next load must still return it.
  loaded->access_token.reset();
  EXPECT_EQ(store->load(), session("1")) << "changing a loaded copy leaves the store alone";
  EXPECT_EQ(store->load_cached().value(), session("1"));
  EXPECT_EQ(store->read_keychain().value(), session("1"));
  EXPECT_FALSE(store->memory_only()) << "even right after a save";

  store->save(session("2"));
  EXPECT_EQ(store->load(), session("2")) << "a second save replaces the first";

  store->delete_();
  EXPECT_EQ(store->load(), std::nullopt);
  EXPECT_EQ(store->load_cached().value(), std::nullopt);
  store->delete_();
  EXPECT_EQ(store->load(), std::nullopt) << "deleting an empty store is harmless";
  EXPECT_FALSE(store->memory_only());
}

TEST(MemoryCredentialStore, IsUsedThroughTheInterface) {
  // Held through the base class, so the calls below go through virtual dispatch as they do for a
  // client that knows only the interface.
  std::shared_ptr<CredentialStore> store = std::make_shared<MemoryCredentialStore>();
  store->save(session("x"));
  EXPECT_EQ(store->load_cached().value(), session("x"));
}

}  // namespace credentials_test
}  // namespace
}  // namespace protocol
