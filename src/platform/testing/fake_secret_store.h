#pragma once

// An in-memory secret store with injectable failures and call counts.

#include <map>
#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace sayloom::platform {

// Test thread only.
class FakeSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view name) override;
  std::expected<void, std::string> store(std::string_view name, std::string_view secret) override;
  std::expected<void, std::string> clear(std::string_view name) override;

  // The stored secrets by name; tests may fill or read it directly.
  std::map<std::string, std::string, std::less<>> secrets;
  // When set, the matching call fails with this text and changes nothing.
  std::optional<std::string> lookup_error;
  std::optional<std::string> store_error;
  std::optional<std::string> clear_error;
  int lookups = 0;
  int stores = 0;
  int clears = 0;
};

}  // namespace sayloom::platform
