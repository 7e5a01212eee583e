#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sayloom::platform {

// A top-level window of the desktop. On X11 it is the client window's id; ids are reused by the
// server after a window is gone, so whoever keeps one also keeps its process id and compares.
using WindowId = std::uint64_t;
using ProcessId = std::uint32_t;

// The kinds of control the input-target code tells apart, numbered as UI Automation numbers its
// control types: the saved locators hold these numbers, so a backend maps its own roles onto them.
namespace control_type {
inline constexpr std::int32_t kButton = 50000;
inline constexpr std::int32_t kCheckBox = 50002;
inline constexpr std::int32_t kComboBox = 50003;
inline constexpr std::int32_t kEdit = 50004;
inline constexpr std::int32_t kHyperlink = 50005;
inline constexpr std::int32_t kImage = 50006;
inline constexpr std::int32_t kListItem = 50007;
inline constexpr std::int32_t kList = 50008;
inline constexpr std::int32_t kMenu = 50009;
inline constexpr std::int32_t kMenuItem = 50011;
inline constexpr std::int32_t kRadioButton = 50013;
inline constexpr std::int32_t kScrollBar = 50014;
inline constexpr std::int32_t kSpinner = 50016;
inline constexpr std::int32_t kTab = 50018;
inline constexpr std::int32_t kTabItem = 50019;
inline constexpr std::int32_t kText = 50020;
inline constexpr std::int32_t kToolBar = 50021;
inline constexpr std::int32_t kTree = 50023;
inline constexpr std::int32_t kTreeItem = 50024;
inline constexpr std::int32_t kCustom = 50025;
inline constexpr std::int32_t kGroup = 50026;
inline constexpr std::int32_t kTable = 50036;
inline constexpr std::int32_t kDocument = 50030;
inline constexpr std::int32_t kPane = 50033;
inline constexpr std::int32_t kWindow = 50032;
}  // namespace control_type

// One element of another program's accessibility tree (a field, a panel, a top-level window).
// Opaque: only the Automation that produced it can read it. Holding one keeps the backend's
// reference alive; destroying it releases that reference.
class Element {
 public:
  virtual ~Element() = default;
};
using ElementPtr = std::unique_ptr<Element>;

// Where typed text would go in an element with text: the caret's offset in characters, and
// whether some of the text is selected (typing would then replace it).
struct Caret {
  std::int32_t offset = 0;
  bool selection = false;

  bool operator==(const Caret&) const = default;
};

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// Why connecting to the desktop's accessibility failed.
enum class AutomationInitError {
  // The accessibility bus (or the platform's accessibility layer) cannot be reached.
  kAccessibilityUnavailable,
  // The layer is there but the automation object (the desktop root, the display) cannot be had.
  kAutomationUnavailable,
};

enum class ProcessPathError {
  // The process cannot be opened at all (gone, or another user's).
  kOpenFailed,
  // The process is there but its executable path cannot be read.
  kQueryFailed,
};

// Error texts of the reads below are for tests and debugging only; callers decide on success
// or failure alone and show their own messages.
template <typename T>
using AutomationResult = std::expected<T, std::string>;

// The accessibility tree of the desktop, its top-level windows, their processes and the
// keyboard's modifier state: what the input-target engine needs to find a field of another
// program, prove it is still the same field and give it the focus.
//
// Owned by the runtime worker thread; not safe to call from two threads.
class Automation {
 public:
  virtual ~Automation() = default;

  // Connects to the desktop's accessibility layer. Idempotent: a second call on a connected
  // object succeeds at once.
  virtual std::expected<void, AutomationInitError> initialize() = 0;

  // Bounds the calls to other programs made until the matching pop_call_limit(): once `limit` has
  // passed since this push, each of them gives up, and so do connecting to a program and
  // authenticating on the way. Limits nest, and the earliest end holds. Another program can
  // answer each call just in time, so an operation needs a limit of its own besides each call's.
  // Reads made within one limit may share what they read of an element (role, states,
  // interfaces); reads outside any limit read everything afresh.
  virtual void push_call_limit(std::chrono::milliseconds limit) = 0;
  virtual void pop_call_limit() = 0;

  // --- Elements ---

  // The element that has the keyboard focus in the active window. No focused element is an
  // error, never a null pointer.
  virtual AutomationResult<ElementPtr> focused_element() = 0;
  // Whether two elements are the same object of the same program.
  virtual AutomationResult<bool> same_element(const Element& a, const Element& b) = 0;
  // Fails once the element's program has gone.
  virtual AutomationResult<ProcessId> process_id(const Element& element) = 0;
  // One of the control_type numbers.
  virtual AutomationResult<std::int32_t> control_type(const Element& element) = 0;
  virtual AutomationResult<std::string> name(const Element& element) = 0;
  // The id the program gave the element; empty when it gave none.
  virtual AutomationResult<std::string> automation_id(const Element& element) = 0;
  // The element's class as the platform names it (on Linux: the toolkit's name).
  virtual AutomationResult<std::string> class_name(const Element& element) = 0;
  virtual AutomationResult<bool> is_password(const Element& element) = 0;
  virtual AutomationResult<bool> is_enabled(const Element& element) = 0;
  virtual AutomationResult<bool> is_keyboard_focusable(const Element& element) = 0;
  // The read-only flag of the element's editable-value interface, or no value when the element
  // has no such interface (which is not an error).
  virtual AutomationResult<std::optional<bool>> value_read_only(const Element& element) = 0;
  // Screen pixels.
  virtual AutomationResult<Rect> bounding_rect(const Element& element) = 0;
  // Asks the element's program to give it the keyboard focus (the program may do so later).
  virtual AutomationResult<void> set_focus(const Element& element) = 0;
  // The element's whole text content; used to read a field back after typing into it.
  virtual AutomationResult<std::string> text(const Element& element) = 0;
  // The element's caret, or no value when the element has no text caret.
  virtual AutomationResult<std::optional<Caret>> caret(const Element& element) = 0;
  // Puts the element's caret at `offset` with nothing selected (the program may do so later).
  virtual AutomationResult<void> place_caret(const Element& element, std::int32_t offset) = 0;

  // --- Tree ---

  // Every top-level window element of every program, in the platform's order.
  virtual AutomationResult<std::vector<ElementPtr>> top_level_windows() = 0;
  // The first child, or a null pointer when there is none.
  virtual AutomationResult<ElementPtr> first_child(const Element& element) = 0;
  // The next sibling, or a null pointer when there is none.
  virtual AutomationResult<ElementPtr> next_sibling(const Element& element) = 0;
  // The window id of a top-level window element (of top_level_windows()).
  virtual AutomationResult<WindowId> native_window(const Element& window) = 0;

  // --- Windows ---

  // The active window, if any.
  virtual std::optional<WindowId> foreground_window() = 0;
  virtual bool window_exists(WindowId window) = 0;
  virtual std::optional<ProcessId> window_process_id(WindowId window) = 0;
  // The window's title; empty when it has none or it cannot be read.
  virtual std::string window_title(WindowId window) = 0;
  virtual bool is_minimized(WindowId window) = 0;
  virtual void restore_window(WindowId window) = 0;
  // Asks for the window to become the active window (the window manager may do so later).
  virtual void activate_window(WindowId window) = 0;

  // --- Processes and keyboard ---

  virtual ProcessId current_process_id() = 0;
  // The full path of the process's executable, "/"-separated on Linux.
  virtual std::expected<std::string, ProcessPathError> process_image_path(ProcessId process) = 0;
  // Whether any key of the keyboard is held down right now. On X11 a global shortcut's key,
  // while held, keeps the whole keyboard grabbed by this program: the other program has lost its
  // focus until the key is released, and keys synthesised meanwhile would come to us.
  virtual bool key_held() = 0;
};

// Keeps a call limit for as long as it lives.
class CallLimit {
 public:
  CallLimit(Automation& automation, std::chrono::milliseconds limit) : automation_(automation) {
    automation_.push_call_limit(limit);
  }
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;
  ~CallLimit() { automation_.pop_call_limit(); }

 private:
  Automation& automation_;
};

// The monotonic clock the input-target engine measures its deadlines with, and its sleep
// between polls; a fake one lets tests pass seconds without waiting. Owned by the runtime
// worker thread.
class AutomationClock {
 public:
  virtual ~AutomationClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
std::shared_ptr<AutomationClock> steady_automation_clock();

}  // namespace sayloom::platform
