#pragma once

// The cloud providers' API keys in the user's secret store, one entry per provider. Keys never
// go into the document, the view, a file or a message; only their presence is published.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace sayloom::speech {

inline constexpr std::string_view kCredentialPrefix = "dev.mardenlo.sayloom/stt/";
inline constexpr std::size_t kMaxApiKeyBytes = 2048;

inline constexpr std::string_view kUnsupportedCredentialMessage = "지원하지 않는 자격 증명입니다.";
inline constexpr std::string_view kCredentialReadMessage = "Windows 자격 증명을 읽지 못했습니다.";
inline constexpr std::string_view kStoredKeyFormatMessage = "저장된 API 키 형식을 확인하세요.";
inline constexpr std::string_view kKeyFormatMessage = "API 키 형식을 확인하세요.";
inline constexpr std::string_view kCredentialSaveMessage = "Windows 자격 증명 저장 실패";
inline constexpr std::string_view kCredentialDeleteMessage = "API 키 삭제 실패";

// "dev.mardenlo.sayloom/stt/" + "groq" or "azure"; any other provider is refused. The name is
// the value of the store entry's one attribute.
std::expected<std::string, std::string> credential_target_name(std::string_view provider);

// The stored key, nullopt when none is stored (an empty entry counts as none), or a message. A
// stored key is refused unless every byte is printable ASCII without space (33..126): it goes
// into an HTTP header, where a line break would add headers of its own. The caller wipes the key
// (`wipe`) once it is done with it.
std::expected<std::optional<std::string>, std::string> read_credential(platform::SecretStore& store,
                                                                       std::string_view provider);

// Trims the typed key of white space at both ends, checks it (1 to 2,048 bytes, each 33..126)
// and stores it, replacing an earlier key. A refused key leaves the stored one as it was.
std::expected<void, std::string> write_credential(platform::SecretStore& store,
                                                  std::string_view provider, std::string_view key);

// Removes the provider's key; a key that is not stored counts as deleted.
std::expected<void, std::string> delete_credential(platform::SecretStore& store,
                                                   std::string_view provider);

// Whether a key can be read for each of the two providers, in the order given (the runtime asks
// for "groq", then "azure"). A read error counts as no key. Never fails.
std::array<bool, 2> credential_presence(platform::SecretStore& store, std::string_view first,
                                        std::string_view second);

}  // namespace sayloom::speech
