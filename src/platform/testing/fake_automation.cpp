/*
 * Keeps a desktop accessibility layer in memory for tests: a tree of nodes in one vector indexed
 * by NodeId, a map from windows to their root nodes, and focus and foreground state, together with
 * fake key input and a clipboard. The elements it hands out carry only a NodeId, so each read
 * resolves them through live() and fails once the node or its window has been removed. Nodes are
 * never taken out of the vector, only marked dead, so ids stay stable. Most calls first pass
 * through enter(), which runs before_call and uses up failures injected per Op. FakeKeyInput::send
 * turns key events into text and types it into the focused node, pasting the clipboard on
 * Control+V.
 */
#include "platform/testing/fake_automation.h"

#include <algorithm>
#include <cassert>

namespace sayloom::platform {
namespace {

class FakeElement final : public Element {
 public:
  explicit FakeElement(FakeAutomation::NodeId node) : node(node) {}
  FakeAutomation::NodeId node;
};

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected(std::move(text));
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "aé", which is 3 bytes,
// counts 2.
std::int32_t character_count(std::string_view text) {
  std::int32_t count = 0;
  for (char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return count;
}

// The byte index of character `offset` (the end when the text is shorter).
std::size_t byte_index(std::string_view text, std::int32_t offset) {
  // In "aéb" character 2 starts at byte 3; a negative offset never matches and gives the end.
  std::int32_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == offset) {
        return i;
      }
      ++seen;
    }
  }
  return text.size();
}

}  // namespace

FakeAutomation::FakeAutomation() = default;
FakeAutomation::~FakeAutomation() = default;

// The assert holds only in debug builds, so every element passed in has to come from this fake.
FakeAutomation::NodeId FakeAutomation::node_of(const Element& element) {
  const auto* fake = dynamic_cast<const FakeElement*>(&element);
  assert(fake != nullptr);
  return fake->node;
}

WindowId FakeAutomation::add_window(ProcessId process, std::string title, std::string program) {
  WindowId id = next_window_;
  // Window ids step by a fixed amount from next_window_, so no two windows share an id.
  next_window_ += 0x100000;
  Node node;
  // A window's node has no parent, which is how native_window() and next_sibling() tell windows
  // from the elements inside them.
  node.window = id;
  node.spec.name = std::move(title);
  node.spec.class_name = "window";
  node.spec.control_type = control_type::kWindow;
  node.spec.read_only = std::nullopt;
  node.spec.focusable = false;
  nodes_.push_back(std::move(node));
  windows_[id] = WindowRecord{process, nodes_.size() - 1, true, false};
  // emplace keeps any program already stored for this process; only set_program() replaces it.
  programs_.emplace(process, std::move(program));
  return id;
}

FakeAutomation::NodeId FakeAutomation::window_node(WindowId window) const {
  return windows_.at(window).node;
}

FakeAutomation::NodeId FakeAutomation::add_element(NodeId parent, FakeElementSpec spec) {
  Node node;
  node.parent = parent;
  // at() checks the parent before anything is added; the child takes the parent's window, so
  // close_window() also marks it dead.
  node.window = nodes_.at(parent).window;
  node.spec = std::move(spec);
  nodes_.push_back(std::move(node));
  NodeId id = nodes_.size() - 1;
  nodes_[parent].children.push_back(id);
  return id;
}

// The child's own parent stays the same, so it shows up under both parents, while next_sibling()
// still walks only its original parent's list.
void FakeAutomation::add_child_link(NodeId parent, NodeId child) {
  assert(child < nodes_.size());
  nodes_.at(parent).children.push_back(child);
}

FakeElementSpec& FakeAutomation::element(NodeId node) {
  return nodes_.at(node).spec;
}

// Sets focus with no liveness check and no injected failure, and it also moves the foreground to
// the node's window.
void FakeAutomation::focus(NodeId node) {
  foreground_ = nodes_.at(node).window;
  focused_ = node;
}

// The record stays in windows_ with exists false, so at() still finds it while window_exists()
// reports false.
void FakeAutomation::close_window(WindowId window) {
  auto& record = windows_.at(window);
  record.exists = false;
  for (Node& node : nodes_) {
    if (node.window == window) {
      node.alive = false;
    }
  }
  if (foreground_ == window) {
    foreground_.reset();
  }
  if (focused_ && nodes_[*focused_].window == window) {
    focused_.reset();
  }
}

// Marks the whole subtree dead, following links as well, and then unlinks only the given node from
// its parent; dead nodes stay in nodes_.
void FakeAutomation::remove_element(NodeId node) {
  std::vector<NodeId> pending{node};
  while (!pending.empty()) {
    NodeId current = pending.back();
    pending.pop_back();
    nodes_[current].alive = false;
    pending.insert(pending.end(), nodes_[current].children.begin(), nodes_[current].children.end());
  }
  if (auto parent = nodes_[node].parent) {
    auto& siblings = nodes_[*parent].children;
    std::erase(siblings, node);
  }
  if (focused_ && !nodes_[*focused_].alive) {
    focused_.reset();
  }
}

void FakeAutomation::set_window_process(WindowId window, ProcessId process) {
  windows_.at(window).process = process;
}

void FakeAutomation::set_title(WindowId window, std::string title) {
  nodes_.at(windows_.at(window).node).spec.name = std::move(title);
}

void FakeAutomation::set_minimized(WindowId window, bool minimized) {
  windows_.at(window).minimized = minimized;
}

void FakeAutomation::set_program(ProcessId process,
                                 std::expected<std::string, ProcessPathError> path) {
  programs_.insert_or_assign(process, std::move(path));
}

// Returns true when the call should fail. A count of 0 means no failures are left, a positive
// count such as 2 fails the next two calls, and a negative count is never decreased, so it fails
// every call.
bool FakeAutomation::enter(Op op) {
  if (before_call) {
    before_call(op);
  }
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second == 0) {
    return false;
  }
  if (it->second > 0) {
    --it->second;
  }
  return true;
}

const FakeAutomation::Node* FakeAutomation::live(const Element& element) const {
  NodeId id = node_of(element);
  // An id outside the vector is treated as gone, just like a dead node.
  if (id >= nodes_.size() || !nodes_[id].alive) {
    return nullptr;
  }
  return &nodes_[id];
}

ElementPtr FakeAutomation::make_element(NodeId node) const {
  return std::make_unique<FakeElement>(node);
}

// An injected failure always reports kAutomationUnavailable; otherwise the error the test set, if
// any, is returned.
std::expected<void, AutomationInitError> FakeAutomation::initialize() {
  if (enter(Op::kInitialize)) {
    return std::unexpected(AutomationInitError::kAutomationUnavailable);
  }
  if (init_error_) {
    return std::unexpected(*init_error_);
  }
  return {};
}

AutomationResult<ElementPtr> FakeAutomation::focused_element() {
  if (enter(Op::kFocusedElement)) {
    return failure("injected");
  }
  if (!focused_ || !nodes_[*focused_].alive) {
    return failure("no focus");
  }
  // The delay counts down only while there is a live focus, so the first N polls with focus fail
  // and the next one succeeds.
  if (focus_delay_polls_ > 0) {
    --focus_delay_polls_;
    return failure("focus not yet taken back");
  }
  return make_element(*focused_);
}

AutomationResult<bool> FakeAutomation::same_element(const Element& a, const Element& b) {
  if (enter(Op::kSameElement)) {
    return failure("injected");
  }
  // Compares only node ids; dead nodes are not checked.
  return node_of(a) == node_of(b);
}

AutomationResult<ProcessId> FakeAutomation::process_id(const Element& element) {
  if (enter(Op::kProcessId)) {
    return failure("injected");
  }
  const Node* node = live(element);
  if (node == nullptr) {
    return failure("gone");
  }
  // A process set on the element itself overrides its window's process.
  return node->spec.process.value_or(windows_.at(node->window).process);
}

// Shared body of the plain reads: first the injected failure, then the liveness check, then the
// spec field.
#define FAKE_READ(op, expression)   \
  if (enter(op)) {                  \
    return failure("injected");     \
  }                                 \
  const Node* node = live(element); \
  if (node == nullptr) {            \
    return failure("gone");         \
  }                                 \
  return expression;

AutomationResult<std::int32_t> FakeAutomation::control_type(const Element& element){FAKE_READ(
    Op::kControlType,
    node->spec
        .control_type)} AutomationResult<std::string> FakeAutomation::name(const Element& element){
    FAKE_READ(
        Op::kName,
        node->spec.name)} AutomationResult<std::string> FakeAutomation::automation_id(const Element&
                                                                                          element){
    FAKE_READ(
        Op::kAutomationId,
        node->spec
            .automation_id)} AutomationResult<std::string> FakeAutomation::class_name(const Element&
                                                                                          element){
    FAKE_READ(
        Op::kClassName,
        node->spec.class_name)} AutomationResult<bool> FakeAutomation::is_password(const Element&
                                                                                       element){
    FAKE_READ(Op::kIsPassword,
              node->spec.password)} AutomationResult<bool> FakeAutomation::is_enabled(const Element&
                                                                                          element){
    FAKE_READ(Op::kIsEnabled, node->spec.enabled)} AutomationResult<bool> FakeAutomation::
    is_keyboard_focusable(const Element& element){
        FAKE_READ(Op::kIsKeyboardFocusable,
                  node->spec.focusable)} AutomationResult<std::optional<bool>> FakeAutomation::
        value_read_only(const Element& element){FAKE_READ(
            Op::kValueReadOnly,
            node->spec.read_only)} AutomationResult<std::string> FakeAutomation::text(const Element&
                                                                                          element){
            FAKE_READ(Op::kText, node->spec.text)}
#undef FAKE_READ

AutomationResult<Rect> FakeAutomation::bounding_rect(const Element& element) {
  if (enter(Op::kBoundingRect)) {
    return failure("injected");
  }
  const Node* node = live(element);
  // A dead node and a node with no rectangle give the same failure.
  if (node == nullptr || !node->spec.rect) {
    return failure("no rectangle");
  }
  return *node->spec.rect;
}

AutomationResult<std::optional<Caret>> FakeAutomation::caret(const Element& element) {
  if (enter(Op::kCaret)) {
    return failure("injected");
  }
  const Node* node = live(element);
  if (node == nullptr) {
    return failure("gone");
  }
  std::optional<Caret> caret = node->spec.caret;
  // With caret_unknown_while_selected, a selected caret keeps its selection but loses its offset:
  // offset 5 with a selection is returned as -1 with the selection.
  if (caret && caret->selection && node->spec.caret_unknown_while_selected) {
    caret->offset = -1;
  }
  // As the desktop's backend tells it: an offset below 0 with nothing selected is no caret.
  if (caret && caret->offset < 0 && !caret->selection) {
    caret.reset();
  }
  return caret;
}

AutomationResult<void> FakeAutomation::place_caret(const Element& element, std::int32_t offset) {
  if (enter(Op::kPlaceCaret)) {
    return failure("injected");
  }
  const Node* node = live(element);
  if (node == nullptr || !node->spec.caret) {
    return failure("no caret");
  }
  // When caret placing is set not to work, the call still succeeds but nothing changes; an offset
  // of -1 on "héllo" places the caret at 5.
  if (caret_placing_works_) {
    // A negative offset is the end of the text, as GTK's entries and text views take it.
    FakeElementSpec& spec = nodes_[node_of(element)].spec;
    spec.caret =
        Caret{.offset = offset < 0 ? character_count(spec.text) : offset, .selection = false};
  }
  return {};
}

AutomationResult<void> FakeAutomation::set_focus(const Element& element) {
  // Counted before the injected failure, so failed requests are counted too; the foreground window
  // does not change.
  ++focus_requests_;
  if (enter(Op::kSetFocus)) {
    return failure("injected");
  }
  const Node* node = live(element);
  if (node == nullptr) {
    return failure("gone");
  }
  if (focus_works_) {
    focused_ = node_of(element);
    FakeElementSpec& spec = nodes_[*focused_].spec;
    // select_on_focus selects the whole text, with the caret offset at its end in characters.
    if (spec.select_on_focus && spec.caret) {
      spec.caret = Caret{.offset = character_count(spec.text), .selection = true};
    }
  }
  return {};
}

AutomationResult<std::vector<ElementPtr>> FakeAutomation::top_level_windows() {
  if (enter(Op::kTopLevelWindows)) {
    return failure("injected");
  }
  std::vector<ElementPtr> windows;
  for (auto& [id, record] : windows_) {
    if (record.exists) {
      windows.push_back(make_element(record.node));
    }
  }
  return windows;
}

AutomationResult<ElementPtr> FakeAutomation::first_child(const Element& element) {
  if (enter(Op::kFirstChild)) {
    return failure("injected");
  }
  const Node* node = live(element);
  if (node == nullptr) {
    return failure("gone");
  }
  if (node->children.empty()) {
    return ElementPtr();
  }
  return make_element(node->children.front());
}

AutomationResult<ElementPtr> FakeAutomation::next_sibling(const Element& element) {
  if (enter(Op::kNextSibling)) {
    return failure("injected");
  }
  const Node* node = live(element);
  if (node == nullptr) {
    return failure("gone");
  }
  // A window has no siblings; for the last child, or for a node missing from its parent's list, an
  // empty element is returned, not a failure.
  if (!node->parent) {
    return ElementPtr();
  }
  const auto& siblings = nodes_[*node->parent].children;
  NodeId self = node_of(element);
  for (std::size_t i = 0; i + 1 < siblings.size(); ++i) {
    if (siblings[i] == self) {
      return make_element(siblings[i + 1]);
    }
  }
  return ElementPtr();
}

AutomationResult<WindowId> FakeAutomation::native_window(const Element& window) {
  if (enter(Op::kNativeWindow)) {
    return failure("injected");
  }
  const Node* node = live(window);
  // Only parentless nodes are windows; any element made by add_element() fails here.
  if (node == nullptr || node->parent) {
    return failure("not a window");
  }
  return node->window;
}

std::optional<WindowId> FakeAutomation::foreground_window() {
  // An injected failure gives nullopt, the same as having no foreground window.
  if (enter(Op::kForegroundWindow)) {
    return std::nullopt;
  }
  return foreground_;
}

// None of the window queries below go through enter(), so a test cannot make them fail.
bool FakeAutomation::window_exists(WindowId window) {
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.exists;
}

std::optional<ProcessId> FakeAutomation::window_process_id(WindowId window) {
  if (!window_exists(window)) {
    return std::nullopt;
  }
  return windows_.at(window).process;
}

std::string FakeAutomation::window_title(WindowId window) {
  if (!window_exists(window)) {
    return std::string();
  }
  return nodes_[windows_.at(window).node].spec.name;
}

bool FakeAutomation::is_minimized(WindowId window) {
  return window_exists(window) && windows_.at(window).minimized;
}

void FakeAutomation::restore_window(WindowId window) {
  // Counted even when the window no longer exists.
  ++restores_;
  if (window_exists(window)) {
    windows_.at(window).minimized = false;
  }
}

void FakeAutomation::activate_window(WindowId window) {
  // Counted before the injected failure; when activation is set not to work, the foreground stays
  // as it was.
  ++activations_;
  if (enter(Op::kActivateWindow)) {
    return;
  }
  if (activation_works_ && window_exists(window)) {
    foreground_ = window;
  }
}

std::expected<std::string, ProcessPathError> FakeAutomation::process_image_path(ProcessId process) {
  // No injected failures here: an unknown process gives kOpenFailed, and a stored error is
  // returned as it is.
  auto it = programs_.find(process);
  if (it == programs_.end()) {
    return std::unexpected(ProcessPathError::kOpenFailed);
  }
  return it->second;
}

bool FakeAutomation::key_held() {
  // An injected failure reports a key as held, and key_polls_ makes the next N polls report one
  // too.
  if (enter(Op::kKeyHeld)) {
    return true;
  }
  if (key_polls_ > 0) {
    --key_polls_;
    return true;
  }
  return false;
}

void FakeAutomation::type_into_focus(std::string_view text) {
  if (!focused_ || !nodes_[*focused_].alive) {
    return;
  }
  FakeElementSpec& spec = nodes_[*focused_].spec;
  // With no caret the text is appended; with a selection it is replaced; otherwise the text goes
  // in at the caret's character offset, so typing "é" into "ab" at 1 gives "aéb" with the caret at
  // 2.
  if (!spec.caret) {
    spec.text += text;
    return;
  }
  if (spec.caret->selection) {
    spec.text = std::string(text);
    spec.caret = Caret{.offset = character_count(text), .selection = false};
    return;
  }
  spec.text.insert(byte_index(spec.text, spec.caret->offset), text);
  spec.caret->offset += character_count(text);
}

std::expected<std::size_t, std::string> FakeKeyInput::send(std::span<const KeyEvent> events,
                                                           WindowId target,
                                                           const std::function<bool()>& stop) {
  // A refusal returns before anything is recorded, while sends_ keeps every event, including those
  // cut off by accept_at_most_.
  if (refuse_) {
    return std::unexpected(std::string("refused before sending"));
  }
  sends_.push_back({std::vector<KeyEvent>(events.begin(), events.end()), target});
  std::size_t accepted = events.size();
  if (accept_at_most_ && *accept_at_most_ < accepted) {
    accepted = *accept_at_most_;
  }
  // With no batch size set, all accepted events go in one batch, and a size of 0 is taken as 1.
  // With 10 events, a batch size of 4 and at most 7 accepted, the batches are 4 and 3 and the call
  // returns 7.
  const std::size_t batch = batch_events_.value_or(events.size());
  // The Control state lasts across batches, so a Control down in one batch still applies to a V in
  // the next.
  bool control = false;
  std::size_t done = 0;
  for (std::size_t number = 0; done < accepted; ++number) {
    if (before_batch) {
      before_batch(number);
    }
    // stop is asked before each batch: a stop before the first batch is an error, and a later one
    // returns the count already sent.
    if (stop && stop()) {
      if (number == 0) {
        return std::unexpected(std::string("a key was held down before the first key"));
      }
      break;
    }
    const std::size_t end = std::min(accepted, done + std::max<std::size_t>(batch, 1));
    std::string typed;
    for (; done < end; ++done) {
      const KeyEvent& event = events[done];
      if (event.key == KeyEvent::Key::kControl) {
        control = event.down;
      } else if (event.key == KeyEvent::Key::kV) {
        if (event.down && control && clipboard_ != nullptr && clipboard_->text()) {
          typed += *clipboard_->text();
        }
      } else if (event.down) {
        // Encodes the character as UTF-8 in 1 to 4 bytes; U+00E9 becomes C3 A9.
        char32_t c = event.character;
        if (c < 0x80) {
          typed.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
          typed.push_back(static_cast<char>(0xC0 | (c >> 6)));
          typed.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
          typed.push_back(static_cast<char>(0xE0 | (c >> 12)));
          typed.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
          typed.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
          typed.push_back(static_cast<char>(0xF0 | (c >> 18)));
          typed.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
          typed.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
          typed.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
      }
    }
    // Each batch is typed separately, so a before_batch hook can move focus between batches.
    if (desktop_ != nullptr) {
      desktop_->type_into_focus(typed);
    }
  }
  return done;
}

std::expected<void, ClipboardError> FakeClipboard::set_text(std::string_view text) {
  // Counted even when it fails. An injected failure is used once, then cleared, and it leaves the
  // stored text unchanged.
  ++sets_;
  if (failure_) {
    auto error = *failure_;
    failure_.reset();
    return std::unexpected(error);
  }
  text_ = std::string(text);
  return {};
}

}  // namespace sayloom::platform
