/*
 * Tests the corvane validators through tables of cases: each case starts from the default settings
 * or document, applies one change through a function pointer and compares the first error message,
 * or the empty string for success, with the expected one. Besides the limits themselves, the cases
 * fix which check wins when several fail, so the order of checks inside validate_settings,
 * validate_cloud_transfer and validate_document is part of what is tested. Text limits are checked
 * both in bytes and in characters, with multi-byte UTF-8 input telling the two apart.
 */
#include "corvane/validation.h"

#include <gtest/gtest.h>

#include "corvane/defaults.h"
#include "corvane/messages.h"

namespace corvane {
namespace {

// Builds count copies of unit, so the byte size is count times the byte size of unit: repeat("가",
// 683) is 683 × 3 = 2,049 bytes in UTF-8, one past the 2,048-byte name limit.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += unit;
  }
  return text;
}

// The message of a failed check, or "" for success.
template <typename T>
std::string outcome(const Result<T>& result) {
  return result ? "" : result.error();
}

TEST(ValidationTest, SlotNumbersOneToFiveGiveTheirIndex) {
  // Walks all 256 values of the byte, so both edges and everything past them are covered: 1 to 5
  // map to indexes 0 to 4, while 0 and 6 to 255 give the slot range message.
  for (int number = 0; number <= 255; ++number) {
    auto index = validate_slot_number(static_cast<std::uint8_t>(number));
    if (number >= 1 && number <= 5) {
      ASSERT_TRUE(index);
      EXPECT_EQ(*index, static_cast<std::size_t>(number - 1));
    } else {
      ASSERT_FALSE(index);
      EXPECT_EQ(index.error(), kSlotRangeMessage);
    }
  }
}

TEST(ValidationTest, TextLengthCountsCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    bool passes;
  };
  // The limit is 32,000 characters whatever their encoding: 32,000 four-byte characters (128,000
  // bytes) pass while 32,001 one-byte characters fail, and the last case mixes widths at exactly
  // 32,000 characters.
  const Case cases[] = {
      {"empty", "", true},
      {"32,000 ASCII", repeat("a", 32000), true},
      {"32,001 ASCII", repeat("a", 32001), false},
      {"32,000 Hangul", repeat("가", 32000), true},
      {"32,001 Hangul", repeat("가", 32001), false},
      {"32,000 four-byte characters", repeat("😀", 32000), true},
      {"31,999 ASCII and one Hangul", repeat("a", 31999) + "가", true},
  };
  for (const auto& c : cases) {
    const Status status = validate_text_length(c.text);
    EXPECT_EQ(status.has_value(), c.passes) << c.name;
    if (!status) {
      EXPECT_EQ(status.error(), kTextLengthMessage);
    }
  }
  // Each code point counts once, whether it takes one, three or four bytes in UTF-8.
  EXPECT_EQ(count_characters("a가😀"), 3u);
}

// One table row: a name printed on failure, a change applied to a fresh default, and the expected
// first message.
struct SettingsCase {
  const char* name;
  void (*change)(Settings&);
  std::string_view message;  // empty: passes
};

TEST(ValidationTest, SettingsLimitsAndTheirMessages) {
  // Gain must lie in -12..12 dB, the device name within 2,048 bytes (bytes, not characters, as the
  // 683 Hangul case shows), an id must be absent or 1..4,096 bytes, the model one of the listed
  // names with case mattering, and the region at most 40 bytes of lowercase letters and digits,
  // refusing upper case, hyphens and spaces. The last two cases fix the order: microphone first,
  // then model, then region.
  const SettingsCase cases[] = {
      {"defaults", [](Settings&) {}, ""},
      {"gain -12", [](Settings& s) { s.microphone.gainDb = -12; }, ""},
      {"gain 12", [](Settings& s) { s.microphone.gainDb = 12; }, ""},
      {"gain -13", [](Settings& s) { s.microphone.gainDb = -13; }, kMicrophoneRangeMessage},
      {"gain 13", [](Settings& s) { s.microphone.gainDb = 13; }, kMicrophoneRangeMessage},
      {"name 2,048 bytes", [](Settings& s) { s.microphone.deviceName = repeat("a", 2048); }, ""},
      {"name 2,049 bytes", [](Settings& s) { s.microphone.deviceName = repeat("a", 2049); },
       kMicrophoneRangeMessage},
      {"name 683 Hangul", [](Settings& s) { s.microphone.deviceName = repeat("가", 683); },
       kMicrophoneRangeMessage},
      {"id null", [](Settings& s) { s.microphone.deviceId.reset(); }, ""},
      {"id empty", [](Settings& s) { s.microphone.deviceId = ""; }, kMicrophoneRangeMessage},
      {"id 4,096 bytes", [](Settings& s) { s.microphone.deviceId = repeat("i", 4096); }, ""},
      {"id 4,097 bytes", [](Settings& s) { s.microphone.deviceId = repeat("i", 4097); },
       kMicrophoneRangeMessage},
      {"model groq", [](Settings& s) { s.model = "groq"; }, ""},
      {"model large-v3-turbo", [](Settings& s) { s.model = "large-v3-turbo"; }, ""},
      {"model azure", [](Settings& s) { s.model = "azure"; }, ""},
      {"model Small", [](Settings& s) { s.model = "Small"; }, kProviderMessage},
      {"model empty", [](Settings& s) { s.model = ""; }, kProviderMessage},
      {"region koreacentral", [](Settings& s) { s.cloud.azureRegion = "koreacentral"; }, ""},
      {"region 40 bytes", [](Settings& s) { s.cloud.azureRegion = repeat("a1", 20); }, ""},
      {"region 41 bytes", [](Settings& s) { s.cloud.azureRegion = repeat("a", 41); },
       kAzureRegionFormatMessage},
      {"region upper case", [](Settings& s) { s.cloud.azureRegion = "Koreacentral"; },
       kAzureRegionFormatMessage},
      {"region hyphen", [](Settings& s) { s.cloud.azureRegion = "korea-central"; },
       kAzureRegionFormatMessage},
      {"region space", [](Settings& s) { s.cloud.azureRegion = "korea central"; },
       kAzureRegionFormatMessage},
      {"bad gain and bad model",
       [](Settings& s) {
         s.microphone.gainDb = 100;
         s.model = "x";
       },
       kMicrophoneRangeMessage},
      {"bad model and bad region",
       [](Settings& s) {
         s.model = "x";
         s.cloud.azureRegion = "X";
       },
       kProviderMessage},
  };
  for (const auto& c : cases) {
    // Each case gets its own default settings, so no change leaks into the next case.
    Settings settings = default_settings();
    c.change(settings);
    EXPECT_EQ(outcome(validate_settings(settings)), c.message) << c.name;
  }
}

TEST(ValidationTest, CloudTransferNeedsPermissionAndRegion) {
  // With the default model an empty region passes, but azure and groq each need their enabled
  // flag, and azure also a region; the disabled message comes before the missing-region one. The
  // last case shows validate_settings runs first: an out-of-range gain is reported ahead of the
  // groq refusal.
  const SettingsCase cases[] = {
      {"small ignores cloud flags", [](Settings& s) { s.cloud.azureRegion = ""; }, ""},
      {"azure disabled and no region", [](Settings& s) { s.model = "azure"; },
       kAzureDisabledMessage},
      {"azure enabled and no region",
       [](Settings& s) {
         s.model = "azure";
         s.cloud.azureEnabled = true;
       },
       kAzureRegionMissingMessage},
      {"azure ready",
       [](Settings& s) {
         s.model = "azure";
         s.cloud.azureEnabled = true;
         s.cloud.azureRegion = "koreacentral";
       },
       ""},
      {"groq disabled", [](Settings& s) { s.model = "groq"; }, kGroqDisabledMessage},
      {"groq enabled",
       [](Settings& s) {
         s.model = "groq";
         s.cloud.groqEnabled = true;
       },
       ""},
      {"settings refusal first",
       [](Settings& s) {
         s.model = "groq";
         s.microphone.gainDb = 20;
       },
       kMicrophoneRangeMessage},
  };
  for (const auto& c : cases) {
    Settings settings = default_settings();
    c.change(settings);
    EXPECT_EQ(outcome(validate_cloud_transfer(settings)), c.message) << c.name;
  }
}

struct DocumentCase {
  const char* name;
  void (*change)(Document&);
  std::string_view message;
};

// Builds a task whose only varying part is the optional slot; an empty slot is accepted and 6 or 9
// are not, as the cases below show.
Task task_with(std::optional<std::uint8_t> slot) {
  return Task{1, "", Transcript{}, slot, std::nullopt};
}

TEST(ValidationTest, DocumentChecksInOrder) {
  // Schema version 2 is refused, the five default slots must stay five and in order, and there may
  // be at most 2,000 tasks and 5,000 notes. The ordering cases show that each note is checked
  // whole, body before tags, before the next note; notes before tasks and before settings; and a
  // task's text before its slot. The current transcript and history carry no limit here: 40,000
  // characters and 1,500 entries pass.
  const DocumentCase cases[] = {
      {"default", [](Document&) {}, ""},
      {"schema 2", [](Document& d) { d.schemaVersion = 2; }, kDocumentFormatMessage},
      {"four slots", [](Document& d) { d.slots.pop_back(); }, kDocumentFormatMessage},
      {"six slots", [](Document& d) { d.slots.push_back(d.slots.back()); }, kDocumentFormatMessage},
      {"2,000 tasks", [](Document& d) { d.tasks.assign(2000, task_with(std::nullopt)); }, ""},
      {"2,001 tasks", [](Document& d) { d.tasks.assign(2001, task_with(std::nullopt)); },
       kDocumentFormatMessage},
      {"5,000 notes", [](Document& d) { d.notes.assign(5000, Note{}); }, ""},
      {"5,001 notes", [](Document& d) { d.notes.assign(5001, Note{}); }, kDocumentFormatMessage},
      {"slots out of order", [](Document& d) { std::swap(d.slots[3], d.slots[4]); },
       kSlotFormatMessage},
      {"note tag 0",
       [](Document& d) {
         // A tag of 0 gives the slot range message, the same as slot number 0 in the first test.
         d.notes.push_back(Note{{}, 1, "", "", {1, 0}, 1});
       },
       kSlotRangeMessage},
      {"task slot null", [](Document& d) { d.tasks.push_back(task_with(std::nullopt)); }, ""},
      {"task slot 6", [](Document& d) { d.tasks.push_back(task_with(6)); }, kSlotRangeMessage},
      {"task text over the limit",
       [](Document& d) {
         d.tasks.push_back(task_with(6));
         // Slot 6 is invalid too, yet the text message wins, so a task's text is checked before
         // its slot.
         d.tasks.back().transcript.edited = repeat("a", 32001);
       },
       kTextLengthMessage},
      {"note body before settings",
       [](Document& d) {
         d.notes.push_back(Note{{}, 1, "", repeat("가", 32001), {}, 1});
         d.settings.model = "x";
       },
       kTextLengthMessage},
      {"note body before its tags",
       [](Document& d) {
         d.notes.push_back(Note{{}, 1, "", repeat("가", 32001), {9}, 1});
       },
       kTextLengthMessage},
      {"first note's tags before second note's body",
       [](Document& d) {
         // The first note's bad tag 9 is reported although the second note's body is too long,
         // because notes are checked one at a time.
         d.notes.push_back(Note{{}, 1, "", "", {9}, 1});
         d.notes.push_back(Note{{}, 2, "", repeat("가", 32001), {}, 1});
       },
       kSlotRangeMessage},
      {"notes before tasks",
       [](Document& d) {
         d.tasks.push_back(task_with(9));
         d.notes.push_back(Note{{}, 1, "", repeat("가", 32001), {}, 1});
       },
       kTextLengthMessage},
      {"invalid settings", [](Document& d) { d.settings.model = "x"; }, kProviderMessage},
      {"long current transcript passes", [](Document& d) { d.current.edited = repeat("a", 40000); },
       ""},
      {"long history passes", [](Document& d) { d.history.assign(1500, HistoryEntry{}); }, ""},
  };
  for (const auto& c : cases) {
    // A fresh default document for each case, so changes never pile up across cases.
    Document document = default_document();
    c.change(document);
    EXPECT_EQ(outcome(validate_document(document)), c.message) << c.name;
  }
}

}  // namespace
}  // namespace corvane
