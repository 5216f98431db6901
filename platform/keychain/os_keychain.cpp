/*
 * Keeps secret texts in the Secret Service through libsecret's blocking calls. Reading, writing
 * and deleting share one path: the names are checked, a session is opened, and a search returns
 * the matching items together with the service proxy. The number of matches then decides: reading
 * and writing refuse more than one, writing creates an item when there is none, and deleting
 * removes whatever was found. Library errors become one text that tells an unreachable store from
 * one that refused. Results of the library are held by owning pointers, so early returns release
 * them.
 */
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "platform/keychain/keychain.h"
#include "platform/keychain/secret_schema.h"
#include "platform/text/render.h"
#include "platform/text/unicode.h"

namespace platform {
namespace keychain {
namespace {

// The two names serve as schema attributes, as search keys and in failure texts. Items already
// stored carry them, so after a change the search would no longer find those.
constexpr const char* kServiceAttribute = "service";
constexpr const char* kUserAttribute = "username";
constexpr const char* kTextContentType = "text/plain";

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
// Takes void* so that one deleter serves the service, the collection and the item types alike.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees the list nodes and drops the reference on each item, so an item taken from the list is
// only borrowed. GLib's empty list is a null pointer, for which unique_ptr calls no deleter.
struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// An error that says the bus or the Secret Service on it is not there, as opposed to a service
// that answered and refused.
bool is_unreachable(const GError& error) {
  if (error.domain == G_IO_ERROR) return true;  // connecting to the bus failed
  if (error.domain != G_DBUS_ERROR) return false;
  // The bus starts a service on demand, so a failed start counts as "not there", just like a name
  // without an owner. Other bus errors mean that something answered.
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

std::unexpected<std::string> failure(std::string_view detail) {
  return std::unexpected(fmt::format("{}{}", kFailurePrefix, detail));
}

std::unexpected<std::string> from_gerror(ErrorPtr error) {
  // The view points into `error`, which this function owns until the text has been formatted. A
  // null error still gives a text, under the general failure prefix.
  const std::string_view message =
      error && error->message != nullptr ? error->message : "unknown error";
  if (error && is_unreachable(*error)) {
    return std::unexpected(fmt::format("{}{}", kUnreachablePrefix, message));
  }
  return failure(message);
}

std::unexpected<std::string> invalid(std::string_view attribute, std::string_view reason) {
  return std::unexpected(fmt::format("Attribute {} is invalid: {}", attribute, reason));
}

// GLib aborts the process on a string that is not UTF-8 and cuts one at a NUL, so both are
// refused here, before any call. Only the attribute's name goes into the text, never its value:
// the value may be the secret.
std::expected<void, std::string> check_text(std::string_view attribute, std::string_view text,
                                            bool is_name) {
  // Only names must not be empty; an empty secret is a valid text.
  if (is_name && text.empty()) return invalid(attribute, "empty");
  // A NUL is valid UTF-8, so the next check alone would let it through.
  if (text.find('\0') != std::string_view::npos) return invalid(attribute, "contains NUL");
  if (!unicode::is_valid_utf8(text)) return invalid(attribute, "not valid UTF-8");
  return {};
}

// The service name goes first, so it is the one reported when both are bad.
std::expected<void, std::string> check_names(std::string_view service, std::string_view user) {
  if (auto checked = check_text(kServiceAttribute, service, true); !checked) return checked;
  return check_text(kUserAttribute, user, true);
}

// The proxy of the Secret Service with a session open, so that a missing bus or service shows
// here as "cannot reach" and secrets travel encrypted when the service offers it.
std::expected<ServicePtr, std::string> connect() {
  GError* raw = nullptr;
  // No cancellable is passed, so the call ends only when the library has an answer.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  // Any failure at this point counts as unreachable, whatever its domain; is_unreachable sorts
  // only the errors of later calls.
  if (service == nullptr) {
    const std::string_view message =
        error && error->message != nullptr ? error->message : "no Secret Service";
    return std::unexpected(fmt::format("{}{}", kUnreachablePrefix, message));
  }
  return ServicePtr(service);
}

// The names as the library takes them. The table borrows the texts: they outlive it.
AttributesPtr attributes_of(const std::string& service, const std::string& user) {
  // Made without destroy functions, so the table frees neither keys nor values. The casts only
  // satisfy GLib's non-const pointers.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>(kServiceAttribute),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>(kUserAttribute), const_cast<char*>(user.c_str()));
  return AttributesPtr(table);
}

// Holds the two names and never the secret. The doubled braces are format escapes and print as
// one.
std::string attributes_text(std::string_view service, std::string_view user) {
  return fmt::format("{{{}: {}, {}: {}}}", kServiceAttribute, render::quoted(service),
                     kUserAttribute, render::quoted(user));
}

// Every item of ours with these names, in every collection, unlocked where the service lets
// that happen (it may prompt), after the names passed the checks.
struct Matches {
  // Declared before the items and so released after them. write_secret also uses it to look up the
  // default collection.
  ServicePtr service;
  ItemListPtr items;
  guint count = 0;
};

std::expected<Matches, std::string> find_matches(std::string_view service, std::string_view user,
                                                 bool load_secrets) {
  // Runs before connecting, so a bad name fails the same way whether or not a store is there.
  if (auto checked = check_names(service, user); !checked) return std::unexpected(checked.error());
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  // The copies supply the terminating NUL that a string_view does not promise. They are declared
  // before `attributes`, which points into them, and so outlive it.
  const std::string name(service);
  const std::string user_name(user);
  const AttributesPtr attributes = attributes_of(name, user_name);
  // Without SECRET_SEARCH_ALL the search would return one match at most, and duplicates could
  // never be noticed. Secrets are loaded only for reading; writing and deleting don't need them.
  const auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(connected->get(), &secret_schema(), attributes.get(),
                                            flags, nullptr, &raw);
  ErrorPtr error(raw);
  // The list gets its owner before the error is looked at, so it is freed on the failing path too.
  Matches matches{.service = std::move(*connected), .items = ItemListPtr(items)};
  // A null list also means "no match", so only the error tells a failed search from an empty one.
  if (error) return from_gerror(std::move(error));
  matches.count = g_list_length(items);
  return matches;
}

// With several matches nothing says which one is meant, so reading and writing give up instead of
// picking one.
std::unexpected<std::string> ambiguous(guint count, std::string_view service,
                                       std::string_view user) {
  return std::unexpected(
      fmt::format("Entry is matched by {} credentials: {}", count, attributes_text(service, user)));
}

// The search has already asked for matching items to be unlocked, so an item still locked after it
// is not tried again.
std::unexpected<std::string> still_locked() { return failure("the keyring is locked"); }

// The length is passed along because the view need not end in a NUL.
ValuePtr text_value(std::string_view text) {
  return ValuePtr(
      secret_value_new(text.data(), static_cast<gssize>(text.size()), kTextContentType));
}

// A label for people, such as "sync (main)" for service "sync" and user "main"; the search goes by
// schema and attributes, not by this.
std::string label_of(std::string_view service, std::string_view user) {
  return fmt::format("{} ({})", service, user);
}

}  // namespace

const SecretSchema& secret_schema() {
  // Built once, on first use; C++ makes that initialization thread-safe. The library gets a
  // pointer to the schema, so it has to stay in place.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kSchemaName.data();
    // With no flags set, the schema name takes part in matching.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name marks the end of the attributes.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

std::expected<std::optional<std::string>, std::string> read_secret(std::string_view service,
                                                                   std::string_view user) {
  auto found = find_matches(service, user, /*load_secrets=*/true);
  if (!found) return std::unexpected(found.error());
  if (found->count == 0) return std::nullopt;
  if (found->count > 1) return ambiguous(found->count, service, user);

  // Borrowed from `found`, which has to stay alive while the item is used.
  auto* item = static_cast<SecretItem*>(found->items->data);
  const ValuePtr value(secret_item_get_secret(item));
  // The search can succeed without this item's secret having been loaded; a lock is the one cause
  // that gets its own text.
  if (!value) {
    if (secret_item_get_locked(item)) return still_locked();
    return failure("the secret could not be loaded");
  }
  // The bytes belong to `value`, so they are copied out. Going by length keeps any NUL among them.
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes, length);
  if (!unicode::is_valid_utf8(text)) return std::unexpected(std::string(kNotUtf8));
  return text;
}

std::expected<void, std::string> write_secret(std::string_view service, std::string_view user,
                                              std::string_view text) {
  // find_matches checks the names again; doing it here first reports a bad name ahead of a bad
  // secret.
  if (auto checked = check_names(service, user); !checked) return checked;
  if (auto checked = check_text("secret", text, false); !checked) return checked;
  auto found = find_matches(service, user, /*load_secrets=*/false);
  if (!found) return std::unexpected(found.error());
  if (found->count > 1) return ambiguous(found->count, service, user);

  const ValuePtr value = text_value(text);
  GError* raw = nullptr;
  // An existing item gets its secret replaced in place, so it keeps its collection, label and
  // attributes.
  if (found->count == 1) {
    auto* item = static_cast<SecretItem*>(found->items->data);
    if (secret_item_get_locked(item)) return still_locked();
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &raw)) {
      return from_gerror(ErrorPtr(raw));
    }
    return {};
  }

  // A new entry goes into the default collection only: asking the service to make one would
  // raise a prompt no user asked for.
  CollectionPtr collection(secret_collection_for_alias_sync(
      found->service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  // The error goes first because a null collection without one has a meaning of its own: no
  // collection holds the default alias.
  if (raw != nullptr) return from_gerror(ErrorPtr(raw));
  if (!collection) return failure("no default collection");
  // Nothing matched, so the search had no item to unlock here and the collection may well be
  // locked.
  if (secret_collection_get_locked(collection.get())) return still_locked();
  const std::string name(service);
  const std::string user_name(user);
  const AttributesPtr attributes = attributes_of(name, user_name);
  const std::string label = label_of(service, user);
  const ItemPtr created(secret_item_create_sync(collection.get(), &secret_schema(),
                                                attributes.get(), label.c_str(), value.get(),
                                                SECRET_ITEM_CREATE_NONE, nullptr, &raw));
  if (!created) return from_gerror(ErrorPtr(raw));
  return {};
}

std::expected<void, std::string> delete_secret(std::string_view service, std::string_view user) {
  auto found = find_matches(service, user, /*load_secrets=*/false);
  if (!found) return std::unexpected(found.error());
  // Unlike reading and writing, this takes every match, so it also clears up an ambiguous entry.
  // An empty list runs no round and succeeds. The first failure ends the loop, and items deleted
  // before it stay deleted.
  for (GList* node = found->items.get(); node != nullptr; node = node->next) {
    // Fresh in each round, since GLib expects the error pointer to be null when a call starts.
    GError* raw = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw)) {
      return from_gerror(ErrorPtr(raw));
    }
  }
  return {};
}

}  // namespace keychain

std::expected<std::optional<std::string>, std::string> OsKeychain::read_secret(
    std::string_view service, std::string_view user) {
  // The qualifier is needed here and in the two methods below: the bare name would find the member
  // itself, which would then call itself without end.
  return keychain::read_secret(service, user);
}

std::expected<void, std::string> OsKeychain::write_secret(std::string_view service,
                                                          std::string_view user,
                                                          std::string_view text) {
  return keychain::write_secret(service, user, text);
}

std::expected<void, std::string> OsKeychain::delete_secret(std::string_view service,
                                                           std::string_view user) {
  return keychain::delete_secret(service, user);
}

}  // namespace platform
