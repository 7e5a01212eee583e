/*
 * Reads, writes and deletes named secrets in the desktop Secret Service through libsecret's
 * synchronous calls. Every operation opens its own service connection, and items are found by one
 * schema attribute holding the name. Lookup and clear search all items without unlocking. Store
 * writes only into an unlocked default collection, so locked keyrings come back as error strings
 * rather than prompts. Owned GLib objects are released through the small deleter types.
 */
#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <memory>

#include "platform/linux/gobject_ptr.h"

namespace sayloom::platform {
namespace {

// A schema with one string attribute, "credential", and no flags; the nullptr entry ends the
// attribute list, and the trailing fields are left empty.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "dev.mardenlo.sayloom.Credential",
      SECRET_SCHEMA_NONE,
      {{"credential", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Adds the GError message after `what` when there is one, e.g. "secret search failed: <message>".
std::string describe(const char* what, const GErrorPtr& error) {
  std::string text = what;
  if (error) {
    text += ": ";
    text += error->message;
  }
  return text;
}

// Copied into a std::string first because the view need not be NUL-terminated; the trailing
// nullptr ends the variadic attribute list.
Attributes attributes_for(std::string_view name) {
  const std::string value(name);
  return Attributes(secret_attributes_build(credential_schema(), "credential", value.c_str(),
                                            static_cast<const char*>(nullptr)));
}

std::expected<GObjectPtr<SecretService>, std::string> connect() {
  GError* raw = nullptr;
  auto service = adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  GErrorPtr error(raw);
  if (!service) {
    return std::unexpected(describe("secret service unavailable", error));
  }
  return service;
}

// Every item stored under `name`, locked or not. Searching without the unlock flag never
// prompts; `load_secrets` fetches the secrets of the unlocked ones in the same call.
std::expected<ItemList, std::string> find_items(SecretService* service, std::string_view name,
                                                bool load_secrets) {
  const Attributes attributes = attributes_for(name);
  // SECRET_SEARCH_ALL returns every match instead of only the first.
  const int flags = SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(service, credential_schema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  GErrorPtr error(raw);
  if (error) {
    // Any list returned alongside an error is freed before reporting it.
    g_list_free_full(items, g_object_unref);
    return std::unexpected(describe("secret search failed", error));
  }
  return ItemList(items);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> SecretStoreLibsecret::lookup(
    std::string_view name) {
  auto service = connect();
  if (!service) {
    return std::unexpected(service.error());
  }
  auto items = find_items(service->get(), name, true);
  if (!items) {
    return std::unexpected(items.error());
  }
  bool locked = false;
  // Returns the secret of the first unlocked item; locked items are only remembered, so the locked
  // error appears only when no unlocked item matched.
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) {
      return std::unexpected(std::string("secret could not be loaded"));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }
  if (locked) {
    return std::unexpected(std::string("the keyring holding the secret is locked"));
  }
  // No item at all is not an error: the caller gets an empty optional.
  return std::optional<std::string>();
}

std::expected<void, std::string> SecretStoreLibsecret::store(std::string_view name,
                                                             std::string_view secret) {
  auto service = connect();
  if (!service) {
    return std::unexpected(service.error());
  }
  // libsecret's own store would raise an unlock prompt, or a prompt to create a keyring when
  // there is none; both could wait for the user indefinitely.
  GError* raw = nullptr;
  // Looks up the collection behind the default alias without creating or unlocking it, so a
  // missing default keyring fails instead of prompting.
  auto collection = adopt(secret_collection_for_alias_sync(
      service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  GErrorPtr error(raw);
  if (!collection) {
    return std::unexpected(describe("no default keyring", error));
  }
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(std::string("the default keyring is locked"));
  }
  const Attributes attributes = attributes_for(name);
  // secret_value_new copies into memory that libsecret wipes when it is released.
  SecretValuePtr value(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  const std::string label(name);
  auto item = adopt(secret_item_create_sync(collection.get(), credential_schema(), attributes.get(),
                                            label.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
                                            nullptr, &raw));
  error.reset(raw);
  if (!item) {
    return std::unexpected(describe("secret could not be stored", error));
  }
  return {};
}

std::expected<void, std::string> SecretStoreLibsecret::clear(std::string_view name) {
  auto service = connect();
  if (!service) {
    return std::unexpected(service.error());
  }
  auto items = find_items(service->get(), name, false);
  if (!items) {
    return std::unexpected(items.error());
  }
  // Every item is checked for a lock before any is deleted, so a locked item means nothing is
  // removed.
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
      return std::unexpected(std::string("the keyring holding the secret is locked"));
    }
  }
  // Deletion stops at the first failure; items deleted before it stay deleted. An empty list
  // succeeds.
  for (GList* node = items->get(); node != nullptr; node = node->next) {
    GError* raw = nullptr;
    secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw);
    GErrorPtr error(raw);
    if (error) {
      return std::unexpected(describe("secret could not be deleted", error));
    }
  }
  return {};
}

}  // namespace sayloom::platform
