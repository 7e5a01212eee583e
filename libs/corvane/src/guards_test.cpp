/*
 * Tests the guards that change a transcript or a document's delivery. Each refusal must leave its
 * input untouched, and the checks run in a fixed order, with staleness reported before length and
 * the slot range before a pending delivery and that before a binding mismatch. Stored corrections
 * and the fallback when a correction grows past the length limit are covered too, as are delivery
 * ids taken from nextId and when clear_delivery keeps a delivery.
 */
#include "corvane/guards.h"

#include <gtest/gtest.h>

#include <vector>

#include "corvane/defaults.h"
#include "corvane/messages.h"
#include "corvane/validation.h"

namespace corvane {
namespace {

std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

TEST(GuardsTest, SaveEditedTextChecksRevisionBeforeLength) {
  Transcript transcript{"r", "c", "old", 5};
  const Transcript before = transcript;
  // The text is both stale and too long, and staleness is reported.
  auto stale = save_edited_text(transcript, repeat("a", 32001), 4);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kStaleEditMessage);
  auto too_long = save_edited_text(transcript, repeat("a", 32001), 5);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), kTextLengthMessage);
  EXPECT_EQ(transcript, before);

  // An empty text is accepted and raises the revision from 5 to 6; raw and correction keep their
  // values.
  ASSERT_TRUE(save_edited_text(transcript, "", 5));
  EXPECT_EQ(transcript, (Transcript{"r", "c", "", 6}));
}

struct TranscriptionCase {
  const char* name;
  std::vector<Rule> rules;
  std::string text;
  Transcript expected;
};

TEST(GuardsTest, ApplyTranscriptionStoresRawCorrectionAndEdited) {
  // The correction stays absent whenever the rules return the input unchanged. In the last case
  // the rules would double 32000 characters to 64000, past the limit, so the received text is
  // kept.
  const TranscriptionCase cases[] = {
      {"no rules", {}, "abc", Transcript{"abc", std::nullopt, "abc", 1}},
      {"rule changes the text", {{"b", "B"}}, "abc", Transcript{"abc", "aBc", "aBc", 1}},
      {"rule replaces a text by itself",
       {{"b", "b"}},
       "abc",
       Transcript{"abc", std::nullopt, "abc", 1}},
      {"limit applies before correction",
       {{"b", "bb"}},
       repeat("b", 32000),
       Transcript{repeat("b", 32000), std::nullopt, repeat("b", 32000), 1}},
  };
  for (const auto& c : cases) {
    Transcript transcript;
    ASSERT_TRUE(apply_transcription(transcript, c.text, 0, c.rules)) << c.name;
    EXPECT_EQ(transcript, c.expected) << c.name;
  }
}

TEST(GuardsTest, CorrectionBeyondTheLimitFallsBackToTheReceivedText) {
  // Stored as it was, the longer text would make every later save of the document fail.
  Document document = default_document();
  const std::vector<Rule> rules{{"a", "aa"}};
  // Doubling 20000 gives 40000, which is over the limit, so everything holds the received text and
  // the document still validates.
  ASSERT_TRUE(apply_transcription(document.current, repeat("a", 20000), 0, rules));
  EXPECT_EQ(document.current.correction, std::nullopt);
  EXPECT_EQ(document.current.edited, repeat("a", 20000));
  EXPECT_EQ(document.current.raw, repeat("a", 20000));
  document.tasks.push_back(Task{1, "", document.current, std::nullopt, std::nullopt});
  EXPECT_TRUE(validate_document(document));

  Transcript at_limit;
  // Doubling 16000 gives exactly 32000, which is within the limit, so the correction is kept.
  ASSERT_TRUE(apply_transcription(at_limit, repeat("a", 16000), 0, rules));
  EXPECT_EQ(at_limit.edited, repeat("a", 32000));
  EXPECT_EQ(at_limit.correction, repeat("a", 32000));
}

TEST(GuardsTest, ApplyTranscriptionRefusalsChangeNothing) {
  Transcript transcript{"r", std::nullopt, "e", 3};
  const Transcript before = transcript;
  auto stale = apply_transcription(transcript, "x", 2, {});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), kStaleTranscriptionMessage);
  auto too_long = apply_transcription(transcript, repeat("가", 32001), 3, {});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), kTextLengthMessage);
  EXPECT_EQ(transcript, before);
}

TEST(GuardsTest, BeginDeliveryChecksSlotPendingAndBindingInOrder) {
  Document document = default_document();
  document.nextId = 7;
  // In default_document() the second entry is slot number 2, and the tests below bind to it.
  document.slots[1].bindingRevision = 4;

  for (const std::uint8_t slot : {0, 6}) {
    auto refused = begin_delivery(document, slot, 4, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kSlotRangeMessage);
  }
  auto changed = begin_delivery(document, 2, 3, 1);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), kBindingChangedMessage);
  EXPECT_EQ(document.nextId, 7u);
  EXPECT_FALSE(document.delivery);

  auto id = begin_delivery(document, 2, 4, 9);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 7u);
  EXPECT_EQ(document.nextId, 8u);
  EXPECT_EQ(document.delivery, (Delivery{7, 2, 9, 4, "확인 필요"}));

  // A pending delivery is refused before the binding is compared; binding revision 3 would not
  // match either.
  auto pending = begin_delivery(document, 2, 3, 9);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(), kDeliveryPendingMessage);
  EXPECT_EQ(document.nextId, 8u);
}

TEST(GuardsTest, ClearDeliveryKeepsOnlyAFailedAttemptThatMayHaveSentKeys) {
  struct Case {
    bool succeeded;
    bool sent;
    bool kept;
  };
  const Case cases[] = {
      {true, true, false}, {true, false, false}, {false, false, false}, {false, true, true}};
  for (const auto& c : cases) {
    Document document = default_document();
    ASSERT_TRUE(begin_delivery(document, 1, 0, 0));
    clear_delivery(document, c.succeeded, c.sent);
    EXPECT_EQ(document.delivery.has_value(), c.kept) << c.succeeded << c.sent;
  }
}

}  // namespace
}  // namespace corvane
