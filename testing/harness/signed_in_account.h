// One account signed in on the loopback archive server, for tests of the account's client: the
// archive and sign-in models on a manual clock, the server serving them over HTTPS, a session
// the server issued, kept in a fake credential store, and the client environment that trusts the
// server's certificate and sends every name to loopback.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/client/api_client.h"
#include "http/client/space_client.h"
#include "platform/check.h"
#include "protocol/credentials.h"
#include "protocol/sign_in.h"
#include "testing/model/archive_model.h"
#include "testing/servers/archive_server.h"
#include "testing/fake_credential_store.h"
#include "testing/http_client_env.h"
#include "testing/model/sign_in_model.h"

namespace test_support {

// A server whose entries leave out every member the client completes.
inline ArchiveServerOptions sparse_server() {
  ArchiveServerOptions options;
  options.sparse_entries = true;
  return options;
}

// A server whose first tree page does not list the space's root.
inline ArchiveServerOptions without_root_listed() {
  ArchiveServerOptions options;
  options.list_root = false;
  return options;
}

// A model whose personal space is rooted at `root`, listing `page_size` nodes a tree page.
inline ModelOptions rooted_at(std::string root,
                              std::size_t page_size = ModelOptions{}.tree_page_size) {
  ModelOptions options;
  options.personal_root_id = std::move(root);
  options.tree_page_size = page_size;
  return options;
}

struct SignedInAccount {
  static constexpr const char* kEmail = "anna@example.test";
  static constexpr const char* kDevice = "dev-anna";
  static constexpr const char* kPassword = "giusta";

  http::core_test::TestEnvironment test;
  ArchiveModel model;
  SignInModel sign_in{*test.clock};
  std::unique_ptr<ArchiveServer> server;
  protocol::TokenPair tokens;
  protocol::StoredCredentials session;
  std::shared_ptr<FakeCredentialStore> store;

  explicit SignedInAccount(ArchiveServerOptions options = {}, ModelOptions model_options = {})
      : model(*test.clock, std::move(model_options)) {
    test.environment.trusted_ca_pem = shared_test_ca().ca_pem();
    server = std::make_unique<ArchiveServer>(model, sign_in, shared_test_ca(), options);
    sign_in.add_account(kEmail, kPassword);
    tokens = sign_in.issue_tokens(kEmail, kDevice);
    session = protocol::StoredCredentials::from_token_pair(server->typed_url(), kEmail, tokens);
    store = std::make_shared<FakeCredentialStore>(session);
  }

  // A new client of the account on the store; fails the test when it cannot be made.
  std::shared_ptr<http::ApiClient> client() const {
    auto made = http::ApiClient::create(server->typed_url(), http::core_test::test_config(), store,
                                        test.environment);
    CHECK(made.has_value(), "the loopback server's address is refused");
    return std::move(*made);
  }

  // The personal space's client on a new account client.
  std::shared_ptr<http::SpaceClient> personal_client() const {
    auto made = http::ApiClient::new_(server->typed_url(), http::core_test::test_config(), store,
                                      test.environment);
    CHECK(made.has_value(), "the loopback server's address is refused");
    return std::move(*made);
  }

  // The last request of `route` the server received; an empty one (no route) when none came.
  CapturedRequest last_request(std::string_view route) const {
    CapturedRequest found;
    for (auto& request : server->requests()) {
      if (request.route == route) found = std::move(request);
    }
    return found;
  }

  // Moves time past the access token's life: the server answers token_expired from now on.
  void expire_access_token() { test.clock->advance(SignInOptions{}.access_ttl_s * 1000 + 1); }
};

}  // namespace test_support
