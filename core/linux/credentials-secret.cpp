// The Secret Service road of the credential store (libsecret over the session
// bus): generic items by target and internet items by server, port, protocol
// and realm.
//
// libsecret is loaded at run time, on the first use of the store: most runs
// never touch it, and loaded with the program it (with libgcrypt and
// libgpg-error) would be mapped and relocated at every start. Without it the
// service counts as unavailable.
#include <libsecret/secret.h>

#include <mutex>
#include <string>

#include "core/desktop/bus.h"
#include "core/desktop/credentials-internal.h"
#include "core/platform/platform-library.h"

namespace core::credentials {
namespace {

// The libsecret calls this store makes.
struct SecretCalls {
  // decltype takes each pointer's type from the libsecret header without using the function
  // itself, so calls are type-checked while the program needs no link to the library.
  decltype(&secret_password_searchv_sync) searchv_sync;
  decltype(&secret_password_storev_sync) storev_sync;
  decltype(&secret_password_clearv_sync) clearv_sync;
  decltype(&secret_retrievable_get_attributes) get_attributes;
  decltype(&secret_retrievable_retrieve_secret_sync) retrieve_secret_sync;
  decltype(&secret_value_get) value_get;
  decltype(&secret_value_unref) value_unref;
  decltype(&secret_service_disconnect) service_disconnect;
};

// The calls, loaded once; null when the library or one of them is missing.
// The library stays loaded: it registers types with GObject.
const SecretCalls* Secret() {
  // The initializer runs once, even with several threads arriving together. A failure is kept as
  // well: after one failed load the answer stays null until the process ends.
  static const SecretCalls* const calls = []() -> const SecretCalls* {
    void* library = Platform_LoadLibrary("libsecret-1.so.0", true);
    if (library == nullptr) return nullptr;
    static SecretCalls loaded;
    // Binding stops at the first missing name, and the partly filled table is then not handed out,
    // so a non-null result means that each pointer is set.
    const bool complete =
        Platform_BindProc(library, "secret_password_searchv_sync", &loaded.searchv_sync) &&
        Platform_BindProc(library, "secret_password_storev_sync", &loaded.storev_sync) &&
        Platform_BindProc(library, "secret_password_clearv_sync", &loaded.clearv_sync) &&
        Platform_BindProc(library, "secret_retrievable_get_attributes", &loaded.get_attributes) &&
        Platform_BindProc(library, "secret_retrievable_retrieve_secret_sync", &loaded.retrieve_secret_sync) &&
        Platform_BindProc(library, "secret_value_get", &loaded.value_get) &&
        Platform_BindProc(library, "secret_value_unref", &loaded.value_unref) &&
        Platform_BindProc(library, "secret_service_disconnect", &loaded.service_disconnect);
    return complete ? &loaded : nullptr;
  }();
  return calls;
}

const SecretSchema* GenericSchema() {
  // With DONT_MATCH_NAME the schema name plays no part in a search: items match on their
  // attributes alone, even when another program stored them under a different schema.
  static const SecretSchema schema = {
      "org.tarnex.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

const SecretSchema* WebSchema() {
  // The port is declared as an integer, yet it travels in the attribute table as decimal text,
  // such as "443", because libsecret takes every attribute value as a string.
  static const SecretSchema schema = {"org.tarnex.Internet",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
                                       {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"realm", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"authtype", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, {}}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Owns a GHashTable of attributes.
struct Attributes {
  // The table frees its keys and values with g_free, which is why Add inserts g_strdup copies.
  // Adding a name a second time replaces its value.
  Attributes() : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {}
  ~Attributes() { g_hash_table_unref(table); }
  void Add(const char* name, const std::string& value) { g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str())); }
  GHashTable* table;
};

Attributes WebAttributes(const WebKey& key, bool storing) {
  Attributes attributes;
  attributes.Add("server", key.server);
  attributes.Add("port", std::to_string(key.port));
  attributes.Add("protocol", key.protocol);
  // A search without a realm leaves the attribute out and so matches items of any realm. A stored
  // item always gets the attribute, empty when the key has none.
  if (key.realm != nullptr || storing) attributes.Add("realm", key.realm != nullptr ? key.realm : "");
  return attributes;
}

// The unlocked items matching the attributes, secrets loaded; the caller frees the list.
GList* Search(const SecretSchema* schema, GHashTable* attributes, bool all) {
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS |
                                                    (all ? SECRET_SEARCH_ALL : SECRET_SEARCH_NONE));
  // Secret() is not tested for null here or in the other helpers, so SecretService_Available must
  // have returned true first. Errors are not collected: a failed search looks the same as one
  // without matches.
  return Secret()->searchv_sync(schema, attributes, flags, nullptr, nullptr);
}

std::optional<PlatformCredential> FirstCredential(GList* items) {
  if (items == nullptr) return std::nullopt;
  auto* item = static_cast<SecretRetrievable*>(items->data);
  GHashTable* found = Secret()->get_attributes(item);
  SecretValue* value = Secret()->retrieve_secret_sync(item, nullptr, nullptr);
  std::optional<PlatformCredential> credential;
  if (value != nullptr) {
    gsize length = 0;
    const gchar* secret = Secret()->value_get(value, &length);
    // The account points into the attribute table, so it has to be copied into the credential
    // before the table is released below.
    const auto* account = static_cast<const char*>(g_hash_table_lookup(found, "account"));
    // Built with the explicit length, as a secret may contain NUL bytes, and copied before the
    // unref can free the value's memory.
    credential = PlatformCredential{account != nullptr ? account : "", std::string(secret, length)};
    Secret()->value_unref(value);
  }
  g_hash_table_unref(found);
  return credential;
}

bool Store(const SecretSchema* schema, GHashTable* attributes, const std::string& label, const char* password) {
  return Secret()->storev_sync(schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), password, nullptr,
                                     nullptr) == TRUE;
}

bool Clear(const SecretSchema* schema, GHashTable* attributes) {
  return Secret()->clearv_sync(schema, attributes, nullptr, nullptr) == TRUE;
}

void FreeItems(GList* items) { g_list_free_full(items, g_object_unref); }

}  // namespace

// Answers whether the secret service is running now. NameHasOwner only asks the bus and does not
// start the service, so one that is installed but not yet running counts as unavailable.
bool SecretService_Available() {
  if (Secret() == nullptr) return false;
  // libsecret keeps one service per process: a session bus that changed (a
  // restarted session) needs a new one.
  static std::mutex lock;
  static std::string last_address;
  {
    std::lock_guard guard(lock);
    const std::string address = Desktop_GetBusAddress(true);
    if (address != last_address) {
      // Skipped on the first call, when no address has been recorded yet. Later, a change of
      // address drops the old service object, and the next libsecret call sets up a new one.
      if (!last_address.empty()) Secret()->service_disconnect();
      last_address = address;
    }
  }
  GDBusConnection* bus = Desktop_GetBus(true);
  if (bus == nullptr) return false;
  // The wait is limited to 1000 ms. A timeout or an error gives a null reply, which leaves owned
  // at FALSE.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned == TRUE;
}

std::optional<PlatformCredential> SecretService_GetGeneric(const std::string& target) {
  Attributes attributes;
  attributes.Add("service", target);
  GList* items = Search(GenericSchema(), attributes.table, false);
  std::optional<PlatformCredential> credential = FirstCredential(items);
  FreeItems(items);
  return credential;
}

// Two nulls delete the item and fail when there was none. A single null is accepted only if the
// target already has an item, as a new one needs both user and password.
bool SecretService_SetGeneric(const std::string& target, const char* user, const char* password) {
  Attributes search;
  search.Add("service", target);
  // Asking for all matches also unlocks them, which matters because libsecret's clear deletes
  // unlocked items only.
  GList* items = Search(GenericSchema(), search.table, true);
  const bool exists = items != nullptr;
  FreeItems(items);
  if (user == nullptr && password == nullptr) return exists && Clear(GenericSchema(), search.table);
  if (!exists && (user == nullptr || password == nullptr)) return false;
  // One item per target: the old one goes, whatever account it named.
  if (exists && !Clear(GenericSchema(), search.table)) return false;
  Attributes stored;
  stored.Add("service", target);
  // The account belongs to the stored set but not to the search set. libsecret replaces an item
  // only when the attributes agree, so storing "bob" over "alice" without the clear above would
  // leave two items for one target.
  stored.Add("account", user != nullptr ? user : "");
  return Store(GenericSchema(), stored.table, target, password != nullptr ? password : "");
}

std::optional<PlatformCredential> SecretService_GetWeb(const WebKey& key) {
  Attributes attributes = WebAttributes(key, false);
  GList* items = Search(WebSchema(), attributes.table, false);
  std::optional<PlatformCredential> credential = FirstCredential(items);
  FreeItems(items);
  return credential;
}

bool SecretService_SetWeb(const WebKey& key, const char* user, const char* password) {
  Attributes search = WebAttributes(key, false);
  // Unlike the generic setter, one null is enough here to mean deletion.
  if (user == nullptr || password == nullptr) {
    GList* items = Search(WebSchema(), search.table, false);
    bool deleted = false;
    if (items != nullptr) {
      // The first match only: its own full attribute set names it.
      GHashTable* found = Secret()->get_attributes(static_cast<SecretRetrievable*>(items->data));
      deleted = Clear(WebSchema(), found);
      g_hash_table_unref(found);
    }
    FreeItems(items);
    return deleted;
  }
  GList* items = Search(WebSchema(), search.table, true);
  const bool exists = items != nullptr;
  FreeItems(items);
  // The search set names no account, so the old item goes whatever user it held. With a null realm
  // it names no realm either, and the items of every realm on this server, port and protocol are
  // removed.
  if (exists) Clear(WebSchema(), search.table);
  // A second set is built because the stored item needs the realm even when it is empty, plus the
  // two attributes the search must not be narrowed by.
  Attributes stored = WebAttributes(key, true);
  stored.Add("authtype", "dflt");
  stored.Add("account", user);
  // The label is only the item's display name, for example "host:443"; searches go by the
  // attributes.
  return Store(WebSchema(), stored.table, key.server + ":" + std::to_string(key.port), password);
}

}  // namespace core::credentials
