#include "speech/cloud_text.h"

#include <gtest/gtest.h>

namespace sayloom::speech {
namespace {

TEST(CloudTextTest, WipeEmptiesTheSecret) {
  std::string secret(64, 'k');
  wipe(secret);
  EXPECT_TRUE(secret.empty());
  // The buffer itself, still owned by the string, holds zeros only.
  secret.resize(64);
  EXPECT_EQ(secret, std::string(64, '\0'));
}

}  // namespace
}  // namespace sayloom::speech
