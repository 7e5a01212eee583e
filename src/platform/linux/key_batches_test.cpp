/*
 * Checks plan_key_batches through tables of cases. Each case gives key events, the keymap's spare
 * keycodes with its Control and v keycodes, and an event limit, and expects the exact batches
 * back. A second table expects the error text for keymaps that cannot send the events. A last test
 * checks the default limit on a long run. The helpers build character and shortcut events so that
 * each case reads as a key sequence.
 */
#include "platform/linux/key_batches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom::platform {
namespace {

// A press of character `c` as a kCharacter event; up() below is its release. Control and V are
// separate key kinds, not characters.
KeyEvent down(char32_t c) {
  return {.key = KeyEvent::Key::kCharacter, .character = c, .down = true};
}
KeyEvent up(char32_t c) {
  return {.key = KeyEvent::Key::kCharacter, .character = c, .down = false};
}
// Shortcut events for the paste cases; they carry no character and are sent on the keymap's
// Control and v keycodes.
const KeyEvent kControlDown{.key = KeyEvent::Key::kControl, .down = true};
const KeyEvent kControlUp{.key = KeyEvent::Key::kControl, .down = false};
const KeyEvent kVDown{.key = KeyEvent::Key::kV, .down = true};
const KeyEvent kVUp{.key = KeyEvent::Key::kV, .down = false};

// Each character pressed and released in turn.
std::vector<KeyEvent> typed(std::u32string_view text) {
  std::vector<KeyEvent> events;
  for (char32_t c : text) {
    events.push_back(down(c));
    events.push_back(up(c));
  }
  return events;
}

// The keysym the planner binds for `c`, so expected bindings follow whatever keysym_for_character
// maps it to.
unsigned long sym(char32_t c) {
  return keysym_for_character(c);
}

constexpr bool kDown = true;
constexpr bool kUp = false;
// The keysym the last spare keycode is expected to carry when the layout has no v key.
constexpr unsigned long kKeysymV = 0x76;

TEST(KeyBatchesTest, SplitsTheEventsIntoBatchesThatFitTheSpareKeycodes) {
  struct Case {
    std::string name;
    std::vector<KeyEvent> events;
    // Spare keycodes, then the Control keycode, then the v keycode; in these cases 37 plays
    // Control, 55 plays v, and 0 marks a key the layout lacks.
    KeyboardKeys keys;
    std::size_t max_events;
    // Each expected batch holds bindings of keycode to keysym, presses of keycode with up or down,
    // and end, the count of input events consumed once the batch is sent, counted from the start
    // of the send.
    std::vector<KeyBatch> batches;
  };
  // Worked trace: for "abc" with spares 200 and 201, a and b take both keycodes in the first
  // batch, which ends after 4 events; c then rebinds 200 in a second batch ending at 6. In the
  // held case, a is still down on 200, so c takes 201 and the first batch stops after 3 events,
  // just before the new binding is needed.
  const std::vector<Case> cases = {
      {"nothing to send", {}, {{200}, 37, 55}, 64, {{{}, {}, 0}}},
      {"two characters, two spare keycodes",
       typed(U"ab"),
       {{200, 201}, 37, 55},
       64,
       {{{{200, sym('a')}, {201, sym('b')}},
         {{200, kDown}, {200, kUp}, {201, kDown}, {201, kUp}},
         4}}},
      {"a repeated character keeps its keycode",
       typed(U"aba"),
       {{200, 201}, 37, 55},
       64,
       {{{{200, sym('a')}, {201, sym('b')}},
         {{200, kDown}, {200, kUp}, {201, kDown}, {201, kUp}, {200, kDown}, {200, kUp}},
         6}}},
      {"more characters than spare keycodes: a new binding per batch",
       typed(U"abc"),
       {{200, 201}, 37, 55},
       64,
       {{{{200, sym('a')}, {201, sym('b')}},
         {{200, kDown}, {200, kUp}, {201, kDown}, {201, kUp}},
         4},
        {{{200, sym('c')}}, {{200, kDown}, {200, kUp}}, 6}}},
      {"a held character keeps its keycode into the next batch",
       {down('a'), down('b'), up('b'), down('c'), up('a'), up('c')},
       {{200, 201}, 37, 55},
       64,
       {{{{200, sym('a')}, {201, sym('b')}}, {{200, kDown}, {201, kDown}, {201, kUp}}, 3},
        {{{201, sym('c')}}, {{201, kDown}, {200, kUp}, {201, kUp}}, 6}}},
      {"every spare keycode held down: the rest is not planned",
       {down('a'), down('b'), down('c'), up('c'), up('b'), up('a')},
       {{200, 201}, 37, 55},
       64,
       {{{{200, sym('a')}, {201, sym('b')}}, {{200, kDown}, {201, kDown}}, 2}, {{}, {}, 2}}},
      {"a batch ends after the most events, with the same keymap",
       typed(U"aaa"),
       {{200}, 37, 55},
       4,
       {{{{200, sym('a')}}, {{200, kDown}, {200, kUp}, {200, kDown}, {200, kUp}}, 4},
        {{}, {{200, kDown}, {200, kUp}}, 6}}},
      {"a batch that reaches the most events goes on while a key is held",
       {down('a'), down('b'), up('b'), up('a'), down('a'), up('a')},
       {{200, 201}, 37, 55},
       2,
       {{{{200, sym('a')}, {201, sym('b')}},
         {{200, kDown}, {201, kDown}, {201, kUp}, {200, kUp}},
         4},
        {{}, {{200, kDown}, {200, kUp}}, 6}}},
      {"the paste shortcut on the layout's own keys needs no spare keycode",
       {kControlDown, kVDown, kVUp, kControlUp},
       {{}, 37, 55},
       64,
       {{{}, {{37, kDown}, {55, kDown}, {55, kUp}, {37, kUp}}, 4}}},
      {"a layout without v gets one on the last spare keycode for the whole send",
       {down('a'), up('a'), kControlDown, kVDown, kVUp, kControlUp, down('b'), up('b')},
       {{200, 201, 202}, 37, 0},
       64,
       {{{{200, sym('a')}, {201, sym('b')}, {202, kKeysymV}},
         {{200, kDown},
          {200, kUp},
          {37, kDown},
          {202, kDown},
          {202, kUp},
          {37, kUp},
          {201, kDown},
          {201, kUp}},
         8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes the case's limit explicitly; the error table below relies on the default limit.
    auto batches = plan_key_batches(c.events, c.keys, c.max_events);
    ASSERT_TRUE(batches) << batches.error();
    EXPECT_EQ(*batches, c.batches);
  }
}

// Each case expects no batches at all, only the exact error text; in the last case the only spare
// keycode goes to v, leaving none for a.
TEST(KeyBatchesTest, RefusesAKeymapThatCannotSendTheEvents) {
  struct Case {
    std::string name;
    std::vector<KeyEvent> events;
    KeyboardKeys keys;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"paste without a Control key",
       {kControlDown, kVDown, kVUp, kControlUp},
       {{200}, 0, 55},
       "the keymap has no Control key"},
      {"paste without v nor a spare keycode",
       {kControlDown, kVDown, kVUp, kControlUp},
       {{}, 37, 0},
       "the keymap has no spare keycode"},
      {"typing without a spare keycode",
       typed(U"a"),
       {{}, 37, 55},
       "the keymap has no spare keycode"},
      {"typing after the only spare keycode became v",
       {down('a'), up('a'), kControlDown, kVDown, kVUp, kControlUp},
       {{200}, 37, 0},
       "the keymap has no spare keycode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batches = plan_key_batches(c.events, c.keys);
    ASSERT_FALSE(batches);
    EXPECT_EQ(batches.error(), c.error);
  }
}

TEST(KeyBatchesTest, ALongRunOfOneCharacterIsSentInBatchesOfAtMostSixtyFourEvents) {
  // One spare keycode bound to one repeated character lets only the event limit split the 200
  // events, so ends step by 64 and the last batch takes the remaining 8.
  std::u32string run(100, U'ㅋ');
  auto batches = plan_key_batches(typed(run), {{200}, 37, 55});
  ASSERT_TRUE(batches);
  std::vector<std::size_t> ends;
  for (const KeyBatch& batch : *batches) {
    ends.push_back(batch.end);
    EXPECT_LE(batch.presses.size(), kMaxBatchEvents);
  }
  EXPECT_EQ(ends, (std::vector<std::size_t>{64, 128, 192, 200}));
}

}  // namespace
}  // namespace sayloom::platform
