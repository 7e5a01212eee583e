#pragma once

// The user's secret store: small secrets kept by the desktop under a name, outside every file of
// the program.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sayloom::platform {

// Failure texts are for diagnostics: they never hold a secret. Each call goes to the store
// afresh; nothing is cached. Calls never wait for the user (no unlock prompt): a locked store is
// an error. Safe to call from any thread.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The secret's bytes, or nullopt when none is stored under `name`.
  virtual std::expected<std::optional<std::string>, std::string> lookup(std::string_view name) = 0;
  // Stores `secret` under `name`, replacing what was there.
  virtual std::expected<void, std::string> store(std::string_view name,
                                                 std::string_view secret) = 0;
  // Removes the secret of `name`; a name with nothing stored is not an error.
  virtual std::expected<void, std::string> clear(std::string_view name) = 0;
};

}  // namespace sayloom::platform
