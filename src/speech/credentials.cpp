/*
 * Maps the two supported providers to secret-store entry names and reads, writes and deletes their
 * keys through a SecretStore. Each call resolves the name first, so an unsupported provider never
 * reaches the store, and store failures surface only as fixed messages.
 */
#include "speech/credentials.h"

#include <algorithm>

#include "speech/cloud_text.h"

namespace sayloom::speech {
namespace {

std::unexpected<std::string> fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// The unsigned cast puts bytes above 127 out of range instead of making them negative, so
// non-ASCII bytes such as UTF-8 sequences are refused.
bool is_key_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 33 && byte <= 126;
}

bool is_well_formed_key(std::string_view key) {
  return !key.empty() && key.size() <= kMaxApiKeyBytes && std::ranges::all_of(key, is_key_byte);
}

}  // namespace

std::expected<std::string, std::string> credential_target_name(std::string_view provider) {
  if (provider != "groq" && provider != "azure") {
    return fail(kUnsupportedCredentialMessage);
  }
  std::string name(kCredentialPrefix);
  name += provider;
  return name;
}

std::expected<std::optional<std::string>, std::string> read_credential(platform::SecretStore& store,
                                                                       std::string_view provider) {
  const auto name = credential_target_name(provider);
  if (!name) {
    return std::unexpected(name.error());
  }
  auto stored = store.lookup(*name);
  if (!stored) {
    return fail(kCredentialReadMessage);
  }
  if (!*stored || (*stored)->empty()) {
    return std::optional<std::string>();
  }
  std::string& key = **stored;
  // Only the bytes are checked here, not the length: a stored key longer than kMaxApiKeyBytes is
  // still returned.
  if (!std::ranges::all_of(key, is_key_byte)) {
    wipe(key);
    return fail(kStoredKeyFormatMessage);
  }
  return std::move(*stored);
}

std::expected<void, std::string> write_credential(platform::SecretStore& store,
                                                  std::string_view provider, std::string_view key) {
  const auto name = credential_target_name(provider);
  if (!name) {
    return std::unexpected(name.error());
  }
  // Trimming comes before the checks, so spaces or line breaks around the key are dropped while
  // any inside it still refuse it.
  const std::string_view trimmed = trim_white_space(key);
  if (!is_well_formed_key(trimmed)) {
    return fail(kKeyFormatMessage);
  }
  // The key is copied into an owned string so it can be wiped right after the store call, whether
  // the store succeeded or not.
  std::string buffer(trimmed);
  const auto stored = store.store(*name, buffer);
  wipe(buffer);
  if (!stored) {
    return fail(kCredentialSaveMessage);
  }
  return {};
}

std::expected<void, std::string> delete_credential(platform::SecretStore& store,
                                                   std::string_view provider) {
  const auto name = credential_target_name(provider);
  if (!name) {
    return std::unexpected(name.error());
  }
  if (!store.clear(*name)) {
    return fail(kCredentialDeleteMessage);
  }
  return {};
}

std::array<bool, 2> credential_presence(platform::SecretStore& store, std::string_view first,
                                        std::string_view second) {
  std::array<bool, 2> present{};
  const std::array<std::string_view, 2> providers = {first, second};
  for (std::size_t i = 0; i < providers.size(); ++i) {
    auto key = read_credential(store, providers[i]);
    // A read error and an absent key both give false; a key that was read is wiped at once, since
    // only its presence is kept.
    present[i] = key.has_value() && key->has_value();
    if (present[i]) {
      wipe(**key);
    }
  }
  return present;
}

}  // namespace sayloom::speech
