#pragma once

// The secret store on the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret.

#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace sayloom::platform {

// Items of the default collection, each with one attribute, "credential", holding its name.
// Nothing ever asks the user to unlock: items in a locked collection, a locked default
// collection and a missing service are reported as errors. Stateless; any thread.
class SecretStoreLibsecret final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view name) override;
  std::expected<void, std::string> store(std::string_view name, std::string_view secret) override;
  std::expected<void, std::string> clear(std::string_view name) override;
};

}  // namespace sayloom::platform
