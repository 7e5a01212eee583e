/*
 * Checks how CommandReply answers, using a sink that records each finish call into a vector the
 * test owns.
 */
#include "platform/web_shell.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace sayloom::platform {
namespace {

struct RecordingSink : CommandReply::Sink {
  std::vector<std::pair<bool, std::string>>* answers;
  explicit RecordingSink(std::vector<std::pair<bool, std::string>>* a) : answers(a) {}
  void finish(bool ok, std::string body) override { answers->emplace_back(ok, std::move(body)); }
};

TEST(CommandReplyTest, AnswersExactlyOnce) {
  std::vector<std::pair<bool, std::string>> answers;
  {
    CommandReply reply(std::make_shared<RecordingSink>(&answers));
    reply.resolve("{\"a\":1}");
    // Once resolve has taken the sink, these calls and the destructor find none, so only the first
    // answer is recorded.
    reply.reject("late");
    reply.resolve("later");
    EXPECT_TRUE(reply.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("{\"a\":1}")));
}

TEST(CommandReplyTest, RejectsTheCallWhenDroppedUnanswered) {
  std::vector<std::pair<bool, std::string>> answers;
  {
    CommandReply reply(std::make_shared<RecordingSink>(&answers));
    // The defaulted move leaves reply with an empty sink, so only moved rejects when the scope
    // ends, giving one answer, not two.
    CommandReply moved = std::move(reply);
    EXPECT_TRUE(answers.empty());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
}

TEST(CommandReplyTest, RejectsTheOldCallWhenAssignedOver) {
  std::vector<std::pair<bool, std::string>> first;
  std::vector<std::pair<bool, std::string>> second;
  CommandReply reply(std::make_shared<RecordingSink>(&first));
  // Assignment rejects the first call before taking the new sink; the moved-from temporary then
  // ends without answering.
  reply = CommandReply(std::make_shared<RecordingSink>(&second));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].first);
  reply.reject("nope");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], std::make_pair(false, std::string("nope")));
}

}  // namespace
}  // namespace sayloom::platform
