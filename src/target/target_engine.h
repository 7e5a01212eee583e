#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "corvane/slot.h"
#include "platform/automation.h"
#include "platform/clipboard.h"
#include "platform/key_input.h"

namespace sayloom::target {

// The platform services an engine works with. The program builds them once and every engine
// shares them (the slot engine and each current-field engine).
struct TargetServices {
  std::shared_ptr<platform::Automation> automation;
  std::shared_ptr<platform::KeyInput> keys;
  std::shared_ptr<platform::Clipboard> clipboard;
  // Optional: the steady clock when absent.
  std::shared_ptr<platform::AutomationClock> clock;
};

// One bound field of another program. Never saved; its locator is what survives a restart.
// Every text in it that came from another program (window title, name, id, toolkit name) is cut
// as it was read (cut_foreign_text), so copies of it stay small. Runtime worker thread only.
struct TargetBinding {
  // Short name of the target ("window title · field name").
  std::string label;
  // Longer, multi-line text about the field.
  std::string description;
  corvane::TargetLocator locator;
  // The field itself; the binding holds the one reference to it.
  platform::ElementPtr element;
  // The top-level window that held the field when it was bound, and that window's process.
  // On X11 window ids are reused, so the window only counts together with its process id.
  platform::WindowId window = 0;
  std::uint32_t processId = 0;
};

inline constexpr std::size_t kTargetSlots = 5;

// The limit of each registration, check, re-find and delivery: for the calls to other programs
// (platform::CallLimit) as much as for the waits.
inline constexpr std::chrono::milliseconds kOperationLimit{3000};

// The live target table of one run: five optional bindings and the platform services.
// Replacing or emptying a binding releases its element. Runtime worker thread only.
class TargetEngine {
 public:
  std::array<std::optional<TargetBinding>, kTargetSlots> bindings;

  platform::Automation& automation() const { return *services_.automation; }
  platform::KeyInput& keys() const { return *services_.keys; }
  platform::Clipboard& clipboard() const { return *services_.clipboard; }
  platform::AutomationClock& clock() const { return *services_.clock; }

 private:
  explicit TargetEngine(TargetServices services) : services_(std::move(services)) {}
  friend std::expected<TargetEngine, std::string> init_ui_automation(
      const TargetServices& services);

  TargetServices services_;
};

// Connects to the desktop's accessibility layer and returns an engine with five empty
// bindings, or "Windows 접근성 초기화 실패" / "UI Automation 초기화 실패". May be called again on
// the same thread; each call gives an independent engine.
std::expected<TargetEngine, std::string> init_ui_automation(const TargetServices& services);

// The editable-field test: success for a field that takes typed text, else one message.
std::expected<void, std::string> validate_element(platform::Automation& automation,
                                                  const platform::Element& element);

// The check before every use of the binding at `index` (0 to 4): the binding exists, its window
// still exists and belongs to the same process, the field still exists in that process and is
// still an editable field. Returns a copy of the binding's label, or one message. Changes
// nothing.
std::expected<std::string, std::string> check_slot_target(TargetEngine& engine, std::size_t index);

// The full executable path of a process, or "프로그램 경로 접근 실패" / "프로그램 경로 확인 실패".
std::expected<std::string, std::string> process_image_path(platform::Automation& automation,
                                                           platform::ProcessId process);

// Binds index `index` to the field that has the keyboard focus in the active window, once every
// key is released (a registration by shortcut starts while its keys are down). Succeeds
// only while `generation` still equals `ticket`, the focus did not move and no more than three
// seconds have passed; returns the new binding's label, or one message (the engine then is
// unchanged).
std::expected<std::string, std::string> register_focused_target(
    TargetEngine& engine, std::size_t index, const std::atomic<std::uint64_t>& generation,
    std::uint64_t ticket);

// Finds a registered field again from its saved locator: exactly one top-level window of the
// same program with a matching title, then exactly one matching editable element in it. Once
// that element is found, stores a new binding at `index` (its locator an exact copy of
// `locator`) and returns what check_slot_target then says: the new binding stays also when that
// final check fails, since the field found is the one the locator names. When no single field is
// found, one message and the engine unchanged. The texts are compared as far as they are kept:
// the live ones and the saved ones are both cut first, so a locator saved whole still matches.
// A search that could not read some element's children cannot know there is no second match:
// it never accepts the one it found, and ends with the search-limit message.
std::expected<std::string, std::string> refind_target(TargetEngine& engine, std::size_t index,
                                                      const corvane::TargetLocator& locator);

// Puts `text` on the clipboard, or one of the clipboard's messages.
std::expected<void, std::string> set_clipboard_text(platform::Clipboard& clipboard,
                                                    std::string_view text);

// Types `text` into the field bound at `index`: checks the binding, waits for every key to be
// released, brings the window to the front, focuses the field, proves the focus is on it, puts
// the field's caret back where it stood with nothing selected (typed text never replaces the
// other program's text), and hands all key events to the system in one call (a text with a line
// feed, carriage return or tab is pasted through the clipboard with Control+V instead). Never
// sends Enter, never retries. `sent` is raised immediately before that one call: a failure with
// `sent` still false means no key reached the target.
//
// On X11 the window manager activates a window, and the toolkit moves its focus, some time
// after being asked (20 ms to 2 s were seen), so the operation waits for each, within its
// three seconds, before it checks them. Characters are typed as whole code points (one key
// press each, also outside the Basic Multilingual Plane).
//
// A key held down when the keys would go out ends it: right before the one call with the wait's
// message and `sent` still false, and between the batches of a long text with the partial-send
// message and `sent` raised, the keys typed until then left in the field. A field whose text is
// selected while its caret's place is unknown is left alone, with nothing sent.
std::expected<void, std::string> deliver_text(TargetEngine& engine, std::size_t index,
                                              std::string_view text,
                                              const std::atomic<std::uint64_t>& generation,
                                              std::uint64_t ticket, bool& sent);

}  // namespace sayloom::target
