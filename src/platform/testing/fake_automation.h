#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "platform/clipboard.h"
#include "platform/key_input.h"

namespace sayloom::platform {

class FakeClipboard;

// The properties of one element of the fake desktop.
struct FakeElementSpec {
  std::string name;
  std::string automation_id;
  std::string class_name = "fake";
  std::int32_t control_type = control_type::kEdit;
  bool password = false;
  bool enabled = true;
  bool focusable = true;
  // The editable-value interface's read-only flag; no value: the element has no such interface.
  std::optional<bool> read_only = false;
  std::optional<Rect> rect = Rect{10, 20, 310, 50};
  // The element's own process, when it differs from its window's (a child process's field
  // embedded in another program's window).
  std::optional<ProcessId> process;
  // What text() reads back; FakeKeyInput "types" into the focused element at its caret.
  std::string text;
  // The caret in `text` (characters), when the element has a text caret. While something is
  // selected, typed text replaces the whole text (the selection is always all of it here).
  std::optional<Caret> caret;
  // Whether set_focus selects the whole text, as GTK's entries do.
  bool select_on_focus = false;
  // Whether caret() tells the offset as -1 while something is selected: a program that reports
  // its selection but not where its caret is.
  bool caret_unknown_while_selected = false;
};

// An in-memory desktop for the input-target engine: windows of processes, element trees, the
// active window, the focus, carets, executable paths and the keyboard. Tests build the situation
// they need, and the real engine produces its own results and messages from it:
//
//   FakeAutomation desktop;
//   WindowId window = desktop.add_window(42, "Chat", "/usr/bin/chat");
//   auto field = desktop.add_element(desktop.window_node(window), {.name = "Message"});
//   desktop.focus(field);                         // register_focused_target succeeds
//   desktop.element(field).password = true;       // ... or fails with the password message
//   desktop.close_window(window);                 // check_slot_target: the window is closed
//   desktop.fail(FakeAutomation::Op::kFocusedElement);   // any single call can fail
//   desktop.hold_keys(3);                         // key_held() answers true 3 times
//   desktop.before_call = [&](Op op) { ... };     // change the desktop in the middle of an
//   operation
//
// Owned by the test's thread.
class FakeAutomation : public Automation {
 public:
  using NodeId = std::size_t;

  enum class Op {
    kInitialize,
    kFocusedElement,
    kSameElement,
    kProcessId,
    kControlType,
    kName,
    kAutomationId,
    kClassName,
    kIsPassword,
    kIsEnabled,
    kIsKeyboardFocusable,
    kValueReadOnly,
    kBoundingRect,
    kSetFocus,
    kText,
    kCaret,
    kPlaceCaret,
    kTopLevelWindows,
    kFirstChild,
    kNextSibling,
    kNativeWindow,
    kForegroundWindow,
    kActivateWindow,
    kKeyHeld,
  };

  FakeAutomation();
  ~FakeAutomation() override;

  // --- Building the desktop ---

  // A top-level window of `process`, whose executable is `program`; returns its id. The window
  // is also an element (a node) with control type Window and the title as its name.
  WindowId add_window(ProcessId process, std::string title, std::string program);
  NodeId window_node(WindowId window) const;
  NodeId add_element(NodeId parent, FakeElementSpec spec);
  // Lists an existing node as the last child of `parent` as well, as a program whose tree has a
  // loop does (an element listed as its own child, or as a child of its own descendant). The
  // node keeps its own parent, so its next sibling is still the one in that parent's list.
  void add_child_link(NodeId parent, NodeId child);
  FakeElementSpec& element(NodeId node);
  // Makes the node's window active and gives the node the focus.
  void focus(NodeId node);
  void set_foreground(std::optional<WindowId> window) { foreground_ = window; }
  void clear_focus() { focused_.reset(); }
  // The window and all its elements are gone (their reads fail, as for an ended program).
  void close_window(WindowId window);
  // The element is gone; its window stays.
  void remove_element(NodeId node);
  void set_title(WindowId window, std::string title);
  void set_minimized(WindowId window, bool minimized);
  // The executable path of a process (add_window sets it), or a failure to read it.
  void set_program(ProcessId process, std::expected<std::string, ProcessPathError> path);
  void set_current_process(ProcessId process) { current_process_ = process; }
  // The window id now belongs to another process (X11 reuses the ids of closed windows).
  void set_window_process(WindowId window, ProcessId process);
  // initialize() fails with this error (none: succeeds).
  void set_init_error(std::optional<AutomationInitError> error) { init_error_ = error; }
  // key_held() answers true for the next `polls` calls.
  void hold_keys(int polls) { key_polls_ = polls; }
  // focused_element() fails for the next `polls` calls although an element has the focus, as
  // while a toolkit has not yet taken the focus back after a keyboard grab.
  void delay_focus(int polls) { focus_delay_polls_ = polls; }
  // Whether place_caret moves the caret (true by default); false plays a program that accepts
  // the request and does nothing.
  void set_caret_placing_works(bool works) { caret_placing_works_ = works; }
  // Whether activate_window makes the window active and set_focus moves the focus (both true
  // by default); false plays a window manager or program that ignores the request.
  void set_activation_works(bool works) { activation_works_ = works; }
  void set_focus_works(bool works) { focus_works_ = works; }

  // Makes the next `times` calls of `op` fail (-1: every call from now on; 0: none again).
  void fail(Op op, int times = -1) { failures_[op] = times; }
  // Called at the start of every operation, before its failure check: a test can change the
  // desktop (move the focus, raise the generation counter) in the middle of an engine call.
  std::function<void(Op)> before_call;

  // --- Observing ---

  std::optional<NodeId> focused_node() const { return focused_; }
  std::optional<WindowId> foreground() const { return foreground_; }
  int activations() const { return activations_; }
  int focus_requests() const { return focus_requests_; }
  int restores() const { return restores_; }
  // The call limits pushed and not yet popped, outermost first.
  const std::vector<std::chrono::milliseconds>& call_limits() const { return call_limits_; }
  // The node behind an element handed out by this fake.
  static NodeId node_of(const Element& element);

  // --- Automation ---

  std::expected<void, AutomationInitError> initialize() override;
  void push_call_limit(std::chrono::milliseconds limit) override { call_limits_.push_back(limit); }
  void pop_call_limit() override { call_limits_.pop_back(); }
  AutomationResult<ElementPtr> focused_element() override;
  AutomationResult<bool> same_element(const Element& a, const Element& b) override;
  AutomationResult<ProcessId> process_id(const Element& element) override;
  AutomationResult<std::int32_t> control_type(const Element& element) override;
  AutomationResult<std::string> name(const Element& element) override;
  AutomationResult<std::string> automation_id(const Element& element) override;
  AutomationResult<std::string> class_name(const Element& element) override;
  AutomationResult<bool> is_password(const Element& element) override;
  AutomationResult<bool> is_enabled(const Element& element) override;
  AutomationResult<bool> is_keyboard_focusable(const Element& element) override;
  AutomationResult<std::optional<bool>> value_read_only(const Element& element) override;
  AutomationResult<Rect> bounding_rect(const Element& element) override;
  AutomationResult<void> set_focus(const Element& element) override;
  AutomationResult<std::string> text(const Element& element) override;
  AutomationResult<std::optional<Caret>> caret(const Element& element) override;
  AutomationResult<void> place_caret(const Element& element, std::int32_t offset) override;
  AutomationResult<std::vector<ElementPtr>> top_level_windows() override;
  AutomationResult<ElementPtr> first_child(const Element& element) override;
  AutomationResult<ElementPtr> next_sibling(const Element& element) override;
  AutomationResult<WindowId> native_window(const Element& window) override;
  std::optional<WindowId> foreground_window() override;
  bool window_exists(WindowId window) override;
  std::optional<ProcessId> window_process_id(WindowId window) override;
  std::string window_title(WindowId window) override;
  bool is_minimized(WindowId window) override;
  void restore_window(WindowId window) override;
  void activate_window(WindowId window) override;
  ProcessId current_process_id() override { return current_process_; }
  std::expected<std::string, ProcessPathError> process_image_path(ProcessId process) override;
  bool key_held() override;

  // What FakeKeyInput uses to "type": inserts at the focused element's caret (appends when it
  // has none), or replaces its text while something is selected.
  void type_into_focus(std::string_view text);

 private:
  std::vector<std::chrono::milliseconds> call_limits_;
  struct Node {
    std::optional<NodeId> parent;
    std::vector<NodeId> children;
    WindowId window = 0;
    bool alive = true;
    FakeElementSpec spec;
  };
  struct WindowRecord {
    ProcessId process = 0;
    NodeId node = 0;
    bool exists = true;
    bool minimized = false;
  };

  // Runs the hook and answers whether this call of `op` is to fail.
  bool enter(Op op);
  // The live node of an element, or none.
  const Node* live(const Element& element) const;
  ElementPtr make_element(NodeId node) const;

  std::vector<Node> nodes_;
  std::map<WindowId, WindowRecord> windows_;
  std::map<ProcessId, std::expected<std::string, ProcessPathError>> programs_;
  std::map<Op, int> failures_;
  std::optional<WindowId> foreground_;
  std::optional<NodeId> focused_;
  std::optional<AutomationInitError> init_error_;
  WindowId next_window_ = 0x400001;
  ProcessId current_process_ = 1;
  int key_polls_ = 0;
  int focus_delay_polls_ = 0;
  bool caret_placing_works_ = true;
  bool activation_works_ = true;
  bool focus_works_ = true;
  int activations_ = 0;
  int focus_requests_ = 0;
  int restores_ = 0;
};

// Records every send. When given the desktop and the clipboard, it also plays the target: typed
// characters are appended to the focused element's text, and Control+V appends the clipboard's
// text. Owned by the test's thread.
class FakeKeyInput : public KeyInput {
 public:
  explicit FakeKeyInput(FakeAutomation* desktop = nullptr, FakeClipboard* clipboard = nullptr)
      : desktop_(desktop), clipboard_(clipboard) {}

  // Sends in batches as the real one does: before each batch it runs `before_batch`, then asks
  // `stop`, and types the batch only when `stop` answers false. A stop before the first batch is
  // an error (no key went out), a later one returns the events typed until then.
  std::expected<std::size_t, std::string> send(std::span<const KeyEvent> events, WindowId target,
                                               const std::function<bool()>& stop) override;

  // The system accepts only the first `count` events of the next sends (none: all of them).
  void accept_at_most(std::optional<std::size_t> count) { accept_at_most_ = count; }
  // The next sends hand over no event at all (the keyboard cannot be prepared).
  void refuse_before_sending(bool refuse) { refuse_ = refuse; }
  // The next sends go out in batches of `count` events (none: the whole send is one batch).
  void batch_events(std::optional<std::size_t> count) { batch_events_ = count; }
  // Runs before each batch, with the batch's number (0 for the first): a test can press a key
  // on the desktop in the middle of a send.
  std::function<void(std::size_t)> before_batch;

  struct Send {
    std::vector<KeyEvent> events;
    WindowId target = 0;
  };
  const std::vector<Send>& sends() const { return sends_; }

 private:
  FakeAutomation* desktop_;
  FakeClipboard* clipboard_;
  std::optional<std::size_t> accept_at_most_;
  std::optional<std::size_t> batch_events_;
  bool refuse_ = false;
  std::vector<Send> sends_;
};

// Holds the text it was given; can be told to fail. Owned by the test's thread.
class FakeClipboard : public Clipboard {
 public:
  std::expected<void, ClipboardError> set_text(std::string_view text) override;

  // The next set_text fails with `error` (none: succeeds again).
  void fail_with(std::optional<ClipboardError> error) { failure_ = error; }
  const std::optional<std::string>& text() const { return text_; }
  int sets() const { return sets_; }

 private:
  std::optional<std::string> text_;
  std::optional<ClipboardError> failure_;
  int sets_ = 0;
};

// Time that passes only when told to, or when the engine sleeps. Owned by the test's thread.
class FakeAutomationClock : public AutomationClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void sleep_for(std::chrono::milliseconds duration) override {
    now_ += duration;
    ++sleeps_;
  }
  void advance(std::chrono::milliseconds duration) { now_ += duration; }
  int sleeps() const { return sleeps_; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  int sleeps_ = 0;
};

}  // namespace sayloom::platform
