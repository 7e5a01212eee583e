/*
 * Keeps secrets in the public map and counts every call before anything else, so a call that fails
 * on its injected error is still counted. A failing call returns before touching the map.
 */
#include "platform/testing/fake_secret_store.h"

namespace sayloom::platform {

std::expected<std::optional<std::string>, std::string> FakeSecretStore::lookup(
    std::string_view name) {
  ++lookups;
  if (lookup_error) {
    return std::unexpected(*lookup_error);
  }
  const auto found = secrets.find(name);
  if (found == secrets.end()) {
    // A missing name is a success with no value, unlike an injected error.
    return std::optional<std::string>();
  }
  return std::optional<std::string>(found->second);
}

std::expected<void, std::string> FakeSecretStore::store(std::string_view name,
                                                        std::string_view secret) {
  ++stores;
  if (store_error) {
    return std::unexpected(*store_error);
  }
  secrets.insert_or_assign(std::string(name), std::string(secret));
  return {};
}

std::expected<void, std::string> FakeSecretStore::clear(std::string_view name) {
  ++clears;
  if (clear_error) {
    return std::unexpected(*clear_error);
  }
  // Clearing a name that is not stored succeeds and changes nothing.
  if (const auto found = secrets.find(name); found != secrets.end()) {
    secrets.erase(found);
  }
  return {};
}

}  // namespace sayloom::platform
