/*
 * Tests the default shortcut list and document, and the legacy-key migration as a table of before
 * and after lists with the expected changed flag.
 */
#include "corvane/defaults.h"

#include <gtest/gtest.h>

#include "corvane/validation.h"

namespace corvane {
namespace {

// Spot-checks the four fixed bindings and the first and last capture and deliver pairs; the size
// assertion guards the indices used.
TEST(DefaultsTest, DefaultShortcutsListFourteenBindingsInOrder) {
  const std::vector<Shortcut> shortcuts = default_shortcuts();
  ASSERT_EQ(shortcuts.size(), 14u);
  EXPECT_EQ(shortcuts[0], (Shortcut{"record", "Control+Alt+Space"}));
  EXPECT_EQ(shortcuts[1], (Shortcut{"prepare", "Control+Alt+P"}));
  EXPECT_EQ(shortcuts[2], (Shortcut{"cancel", "Control+Alt+C"}));
  EXPECT_EQ(shortcuts[3], (Shortcut{"show", "Control+Alt+O"}));
  EXPECT_EQ(shortcuts[4], (Shortcut{"capture:1", "Control+Alt+Shift+Digit1"}));
  EXPECT_EQ(shortcuts[5], (Shortcut{"deliver:1", "Control+Alt+Digit1"}));
  EXPECT_EQ(shortcuts[12], (Shortcut{"capture:5", "Control+Alt+Shift+Digit5"}));
  EXPECT_EQ(shortcuts[13], (Shortcut{"deliver:5", "Control+Alt+Digit5"}));
}

// Checks slot numbering and names, the id and schema counters, and that the default document
// passes the same validation as a document read from disk.
TEST(DefaultsTest, DefaultDocumentHasFiveNamedSlotsAndPassesValidation) {
  const Document document = default_document();
  ASSERT_EQ(document.slots.size(), 5u);
  EXPECT_EQ(document.slots[0], (Slot{1, "입력 대상 1", 0, std::nullopt}));
  EXPECT_EQ(document.slots[4].name, "입력 대상 5");
  EXPECT_EQ(document.nextId, 1u);
  EXPECT_EQ(document.schemaVersion, 1u);
  EXPECT_EQ(document.settings, default_settings());
  EXPECT_EQ(document.settings.model, "small");
  EXPECT_EQ(document.settings.theme, "system");
  // validate_document returns a Status, which converts to true only on success.
  EXPECT_TRUE(validate_document(document));
}

// One migration scenario: the shortcut list placed in the settings, the list expected afterwards
// and the flag migrate_legacy_shortcuts should return.
struct MigrationCase {
  const char* name;
  std::vector<Shortcut> before;
  std::vector<Shortcut> after;
  bool changed;
};

// The mixed-case rows show that blocking keys of other actions are found ignoring case, while the
// old key must match exactly.
TEST(DefaultsTest, MigratesLegacyKeysUnlessAnotherActionHoldsTheNewKey) {
  const MigrationCase cases[] = {
      {"empty list", {}, {}, false},
      {"record migrates",
       {{"record", "Control+Shift+Space"}},
       {{"record", "Control+Alt+Space"}},
       true},
      {"another action holds the new key in lower case",
       {{"record", "Control+Shift+Space"}, {"show", "control+alt+space"}},
       {{"record", "Control+Shift+Space"}, {"show", "control+alt+space"}},
       false},
      {"same action does not block",
       {{"record", "Control+Shift+Space"}, {"record", "Control+Alt+Space"}},
       {{"record", "Control+Alt+Space"}, {"record", "Control+Alt+Space"}},
       true},
      {"old key must match exactly",
       {{"record", "control+shift+space"}},
       {{"record", "control+shift+space"}},
       false},
      {"both cancel rows apply",
       {{"cancel", "Control+Shift+C"}, {"show", "X"}, {"cancel", "Control+Alt+Escape"}},
       {{"cancel", "Control+Alt+C"}, {"show", "X"}, {"cancel", "Control+Alt+C"}},
       true},
      {"only the first of two equal bindings",
       {{"record", "Control+Shift+Space"}, {"record", "Control+Shift+Space"}},
       {{"record", "Control+Alt+Space"}, {"record", "Control+Shift+Space"}},
       true},
      {"other bindings untouched",
       {{"prepare", "Control+Shift+Space"}, {"show", "Control+Alt+Escape"}},
       {{"prepare", "Control+Shift+Space"}, {"show", "Control+Alt+Escape"}},
       false},
      {"capital letters elsewhere in the blocking key",
       {{"cancel", "Control+Shift+C"}, {"deliver:1", "CONTROL+ALT+c"}},
       {{"cancel", "Control+Shift+C"}, {"deliver:1", "CONTROL+ALT+c"}},
       false},
  };
  // Each case starts from default_settings with only its shortcuts replaced, so every other field
  // holds a known value.
  for (const auto& c : cases) {
    Settings settings = default_settings();
    settings.shortcuts = c.before;
    const Settings untouched = settings;
    EXPECT_EQ(migrate_legacy_shortcuts(settings), c.changed) << c.name;
    EXPECT_EQ(settings.shortcuts, c.after) << c.name;
    // Putting the original shortcuts back and comparing the whole settings proves the migration
    // touched nothing but the shortcut list.
    settings.shortcuts = untouched.shortcuts;
    EXPECT_EQ(settings, untouched) << c.name;
  }
}

}  // namespace
}  // namespace corvane
