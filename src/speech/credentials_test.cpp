/*
 * Tests the credential functions against FakeSecretStore, whose secrets map, error fields and
 * counters let each test set up the store's contents and failures and then check what reached it.
 * Table-driven tests build a fresh store for every case, so no entry or counter carries over from
 * one case to the next.
 */
#include "speech/credentials.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_secret_store.h"

namespace sayloom::speech {
namespace {

using platform::FakeSecretStore;

// Spelled out in full rather than built from kCredentialPrefix, so a changed prefix shows up as a
// failing test.
constexpr std::string_view kGroqName = "dev.mardenlo.sayloom/stt/groq";
constexpr std::string_view kAzureName = "dev.mardenlo.sayloom/stt/azure";

TEST(CredentialsTest, NamesOnlyTheTwoProviders) {
  EXPECT_EQ(credential_target_name("groq").value(), kGroqName);
  EXPECT_EQ(credential_target_name("azure").value(), kAzureName);
  // Matching is exact and case-sensitive: empty, differently cased, trailing-space and unknown
  // names are all refused.
  for (std::string_view other : {"", "Groq", "AZURE", "small", "groq ", "openai"}) {
    EXPECT_EQ(credential_target_name(other).error(), kUnsupportedCredentialMessage) << other;
  }
}

TEST(CredentialsTest, WriteStoresTheTrimmedKey) {
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
  };
  // Covers the trimming rules and both ends of the accepted range: '!' and '~' are the lowest and
  // highest accepted bytes, and 2,048 bytes is kMaxApiKeyBytes itself.
  const Case cases[] = {
      {"plain", "gsk_abc123", "gsk_abc123"},
      {"spaces and tabs around", " \tgsk_abc123\t  ", "gsk_abc123"},
      {"ideographic spaces and line breaks around", "\u3000\r\ngsk_abc123\u3000\n", "gsk_abc123"},
      {"every printable byte", "!~\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}",
       "!~\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}"},
      {"exactly 2,048 bytes", std::string(2048, 'k'), std::string(2048, 'k')},
  };
  for (const Case& c : cases) {
    FakeSecretStore store;
    ASSERT_TRUE(write_credential(store, "groq", c.typed).has_value()) << c.name;
    // The entry is read straight from the fake's map, so this checks the exact bytes handed to the
    // store.
    EXPECT_EQ(store.secrets.at(std::string(kGroqName)), c.stored) << c.name;
  }
}

TEST(CredentialsTest, WriteRefusesMalformedKeysAndKeepsTheStoredOne) {
  struct Case {
    const char* name;
    std::string typed;
  };
  // Each case breaks one rule: nothing left after trimming, a byte outside 33..126 inside the key,
  // or one byte over the limit.
  const Case cases[] = {
      {"empty", ""},
      {"white space only", " \t\u3000 "},
      {"inner space", "gsk abc"},
      {"inner ideographic space", "gsk\u3000abc"},
      {"non-ASCII", "gsk_키"},
      {"control character",
       "gsk\x01"
       "abc"},
      {"inner line break", "gsk\r\nX-Injected: 1"},
      {"DEL", "gsk\x7F"},
      {"2,049 bytes", std::string(2049, 'k')},
  };
  for (const Case& c : cases) {
    FakeSecretStore store;
    // An earlier key is planted so a refusal can be shown to leave it untouched.
    store.secrets[std::string(kAzureName)] = "old-key";
    EXPECT_EQ(write_credential(store, "azure", c.typed).error(), kKeyFormatMessage) << c.name;
    // No store call at all: validation happens before the store is touched.
    EXPECT_EQ(store.stores, 0) << c.name;
    EXPECT_EQ(store.secrets.at(std::string(kAzureName)), "old-key") << c.name;
  }
}

TEST(CredentialsTest, WriteChecksTheProviderBeforeTheKey) {
  FakeSecretStore store;
  // The key would be refused too, so getting the unsupported-provider message shows the provider
  // is checked first.
  EXPECT_EQ(write_credential(store, "openai", " bad key ").error(), kUnsupportedCredentialMessage);
  EXPECT_EQ(store.stores, 0);
}

TEST(CredentialsTest, WriteReportsAStoreFailureWithoutItsText) {
  FakeSecretStore store;
  // Whatever text the store's error carries, the caller only sees the fixed save message.
  store.store_error = "org.freedesktop.Secret.Error.IsLocked";
  EXPECT_EQ(write_credential(store, "groq", "gsk_abc").error(), kCredentialSaveMessage);
}

TEST(CredentialsTest, WriteReplacesAnEarlierKey) {
  FakeSecretStore store;
  ASSERT_TRUE(write_credential(store, "groq", "first").has_value());
  ASSERT_TRUE(write_credential(store, "groq", "second").has_value());
  EXPECT_EQ(read_credential(store, "groq").value(), "second");
  EXPECT_EQ(store.secrets.size(), 1u);
}

TEST(CredentialsTest, ReadGivesKeyNoneOrMessage) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // nullopt: nothing stored
    std::optional<std::string> lookup_error;
    std::expected<std::optional<std::string>, std::string> expected;
  };
  // A lookup_error makes the lookup fail even though a key is stored, so the read message wins
  // over the stored value.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::optional<std::string>()},
      {"empty entry counts as none", "", std::nullopt, std::optional<std::string>()},
      {"a key", "gsk_abc", std::nullopt, std::optional<std::string>("gsk_abc")},
      {"store unreadable", "gsk_abc", "Cannot autolaunch D-Bus",
       std::unexpected(std::string(kCredentialReadMessage))},
      {"not UTF-8", std::string("gsk\xFF\xFE"), std::nullopt,
       std::unexpected(std::string(kStoredKeyFormatMessage))},
      {"line break that would add a header", "gsk\r\nX-Evil: 1", std::nullopt,
       std::unexpected(std::string(kStoredKeyFormatMessage))},
      {"line feed at the end", "gsk_abc\n", std::nullopt,
       std::unexpected(std::string(kStoredKeyFormatMessage))},
      {"space", "gsk abc", std::nullopt, std::unexpected(std::string(kStoredKeyFormatMessage))},
      {"valid UTF-8 but not ASCII", "키", std::nullopt,
       std::unexpected(std::string(kStoredKeyFormatMessage))},
  };
  for (const Case& c : cases) {
    FakeSecretStore store;
    if (c.stored) {
      store.secrets[std::string(kGroqName)] = *c.stored;
    }
    store.lookup_error = c.lookup_error;
    EXPECT_EQ(read_credential(store, "groq"), c.expected) << c.name;
  }
}

TEST(CredentialsTest, ReadRefusesOtherProvidersWithoutAskingTheStore) {
  FakeSecretStore store;
  EXPECT_EQ(read_credential(store, "local").error(), kUnsupportedCredentialMessage);
  // The counter stays at zero: the provider name is refused before the store is consulted.
  EXPECT_EQ(store.lookups, 0);
}

TEST(CredentialsTest, DeleteSucceedsForAMissingKeyAndReportsFailures) {
  FakeSecretStore store;
  // Deleting from an empty store succeeds, since a missing key counts as deleted.
  EXPECT_TRUE(delete_credential(store, "azure").has_value());
  store.secrets[std::string(kAzureName)] = "key";
  store.secrets[std::string(kGroqName)] = "other";
  EXPECT_TRUE(delete_credential(store, "azure").has_value());
  EXPECT_FALSE(store.secrets.contains(kAzureName));
  // Only the named provider's entry goes; the other provider's key remains.
  EXPECT_TRUE(store.secrets.contains(kGroqName));
  EXPECT_EQ(delete_credential(store, "whisper").error(), kUnsupportedCredentialMessage);
  // A clear_error makes the store's clear call fail, which surfaces as the fixed delete message.
  store.clear_error = "locked";
  EXPECT_EQ(delete_credential(store, "groq").error(), kCredentialDeleteMessage);
}

TEST(CredentialsTest, PresenceIsTrueOnlyForReadableKeys) {
  struct Case {
    const char* name;
    std::optional<std::string> groq;
    std::optional<std::string> azure;
    bool fail_lookups;
    std::array<bool, 2> expected;
  };
  // Empty and malformed entries count as absent just like missing ones, and a failing lookup turns
  // both providers false.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt, false, {false, false}},
      {"groq only", "g", std::nullopt, false, {true, false}},
      {"azure only", std::nullopt, "a", false, {false, true}},
      {"both", "g", "a", false, {true, true}},
      {"empty entry", "", "a", false, {false, true}},
      {"malformed entry", "g\n", "a", false, {false, true}},
      {"store unreadable", "g", "a", true, {false, false}},
  };
  for (const Case& c : cases) {
    FakeSecretStore store;
    if (c.groq) {
      store.secrets[std::string(kGroqName)] = *c.groq;
    }
    if (c.azure) {
      store.secrets[std::string(kAzureName)] = *c.azure;
    }
    if (c.fail_lookups) {
      store.lookup_error = "no bus";
    }
    EXPECT_EQ(credential_presence(store, "groq", "azure"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace sayloom::speech
