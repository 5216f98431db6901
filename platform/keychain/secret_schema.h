// The libsecret schema of our items, for the adapter and for tests that plant items of their own
// (a second match, a secret that is not text) beside the adapter's.
#pragma once

#include <libsecret/secret.h>

namespace platform::keychain {

// Named kSchemaName, with the string attributes "service" and "username".
const SecretSchema& secret_schema();

}  // namespace platform::keychain
