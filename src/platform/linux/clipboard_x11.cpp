/*
 * Keeps the last text given to set_text on the X11 CLIPBOARD selection and answers other programs'
 * paste requests for it. create opens an X connection, makes an unmapped window and a wake pipe,
 * and the constructor starts the owner thread in run. set_text stores the text as pending, numbers
 * the request and writes a byte to the pipe. It then waits for the owner thread to take ownership
 * through take_ownership and report back. From then on run serves requests through answer until a
 * SelectionClear or destruction; pending_, requested_, completed_, outcome_ and stopping_ are
 * shared under mutex_.
 */
#include "platform/linux/clipboard_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace sayloom::platform {
namespace {

// The text as ISO 8859-1, or none when it holds a character outside Latin-1 (or is not UTF-8).
std::optional<std::string> to_latin1(const std::string& text) {
  // Only ASCII bytes and two-byte sequences that decode to 0x80..0xFF pass. For example "é" (C3
  // A9) gives (0x03 << 6) | 0x29 = 0xE9, while C1 BF decodes to 0x7F and is refused as overlong.
  // Any three- or four-byte lead byte returns none.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      char32_t code = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      if (code < 0x80 || code > 0xFF) {
        return std::nullopt;
      }
      out.push_back(static_cast<char>(code));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Bounds both set_text's wait for the owner thread and server_time's wait for its PropertyNotify.
constexpr auto kOwnershipTimeout = std::chrono::seconds(2);

}  // namespace

std::unique_ptr<ClipboardX11> ClipboardX11::create() {
  auto connection = X11Connection::open();
  if (connection == nullptr) {
    return nullptr;
  }
  Display* display = connection->display();
  // The window is never mapped; it exists only to own the selection and to receive the property
  // change that server_time needs, hence PropertyChangeMask.
  Window window = XCreateSimpleWindow(display, connection->root(), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  XStoreName(display, window, "Sayloom clipboard");
  // Flushes the creation requests so a failure is seen here, before any thread is started.
  if (connection->sync_and_take_error() != 0) {
    return nullptr;
  }
  int pipe_ends[2];
  // Non-blocking, so set_text never stalls on a full pipe; O_CLOEXEC keeps the ends out of child
  // processes.
  if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return nullptr;
  }
  // Intern every atom now, on this thread, so the owner thread never waits on an unknown one.
  for (const char* name : {"CLIPBOARD", "TARGETS", "UTF8_STRING", "text/plain;charset=utf-8",
                           "TEXT", "TIMESTAMP", "SAYLOOM_CLIPBOARD_TIME"}) {
    connection->atom(name);
  }
  return std::unique_ptr<ClipboardX11>(
      new ClipboardX11(std::move(connection), window, pipe_ends[0], pipe_ends[1]));
}

// thread_ is the last member, so every other member is initialized before run starts on the new
// thread.
ClipboardX11::ClipboardX11(std::unique_ptr<X11Connection> connection, XWindowId window,
                           int wake_read, int wake_write)
    : x_(std::move(connection)),
      window_(window),
      wake_read_(wake_read),
      wake_write_(wake_write),
      thread_([this] { run(); }) {}

// stopping_ is set before the wake byte, so run sees it when it wakes. The join comes before the
// window and pipe are destroyed, because the owner thread uses them until it returns.
ClipboardX11::~ClipboardX11() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  char byte = 'q';
  (void)!write(wake_write_, &byte, 1);
  thread_.join();
  XDestroyWindow(x_->display(), window_);
  XSync(x_->display(), False);
  close(wake_read_);
  close(wake_write_);
}

std::expected<void, ClipboardError> ClipboardX11::set_text(std::string_view text) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    return std::unexpected(ClipboardError::kOwnerUnavailable);
  }
  // A newer text replaces one the owner thread has not yet taken.
  pending_ = std::string(text);
  // take_ownership reports the requested_ it saw, so a take that picked up this text completes
  // this ticket even if it woke for an earlier byte.
  std::uint64_t ticket = ++requested_;
  char byte = 's';
  // EAGAIN means the pipe is already full of wake bytes, so the owner thread will wake anyway.
  if (write(wake_write_, &byte, 1) != 1 && errno != EAGAIN) {
    return std::unexpected(ClipboardError::kOwnerUnavailable);
  }
  // On time-out the owner thread may still take ownership later; the caller only learns kNotSet.
  if (!changed_.wait_for(lock, kOwnershipTimeout, [&] { return completed_ >= ticket; })) {
    return std::unexpected(ClipboardError::kNotSet);
  }
  return outcome_;
}

void ClipboardX11::run() {
  Display* display = x_->display();
  while (true) {
    // Xlib may already hold events read from the socket, which poll on the descriptor would not
    // report, so the queue is emptied first.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        answer(event);
      } else if (event.type == SelectionClear && event.xselectionclear.window == window_ &&
                 event.xselectionclear.selection == x_->atom("CLIPBOARD")) {
        // Another program took the clipboard: its text is the clipboard now.
        served_.reset();
      }
    }
    pollfd descriptors[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    poll(descriptors, 2, -1);
    if ((descriptors[1].revents & POLLIN) != 0) {
      char buffer[64];
      // All pending wake bytes are drained, so several set_text calls fold into one
      // take_ownership.
      while (read(wake_read_, buffer, sizeof buffer) > 0) {
      }
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          return;
        }
      }
      take_ownership();
    }
  }
}

XTime ClipboardX11::server_time() {
  // A zero-length append to a property of our own window produces a PropertyNotify that
  // carries the server's current time; ICCCM asks owners for a real time, not CurrentTime.
  Display* display = x_->display();
  Atom property = x_->atom("SAYLOOM_CLIPBOARD_TIME");
  XChangeProperty(display, window_, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(display);
  auto deadline = std::chrono::steady_clock::now() + kOwnershipTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(display, window_, PropertyNotify, &event)) {
      if (event.xproperty.atom == property) {
        return event.xproperty.time;
      }
      continue;
    }
    // Other events wait in the queue for the main loop; only answer requests meanwhile.
    if (XCheckTypedEvent(display, SelectionRequest, &event)) {
      answer(event);
      continue;
    }
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    poll(&descriptor, 1, 10);
  }
  // CurrentTime (0) here makes take_ownership give up with kNotSet.
  return CurrentTime;
}

void ClipboardX11::take_ownership() {
  std::optional<std::string> text;
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    // pending_ is left empty, so a later wake with nothing new reports kNotSet instead of taking
    // the same text again.
    text = std::move(pending_);
    pending_.reset();
    ticket = requested_;
  }
  std::expected<void, ClipboardError> outcome;
  if (!text) {
    outcome = std::unexpected(ClipboardError::kNotSet);
  } else {
    Display* display = x_->display();
    Atom clipboard = x_->atom("CLIPBOARD");
    Time now = server_time();
    if (now == CurrentTime) {
      outcome = std::unexpected(ClipboardError::kNotSet);
    } else {
      // A claim with a time older than the current owner's is ignored by the server, so ownership
      // is read back before it is believed.
      XSetSelectionOwner(display, clipboard, window_, now);
      bool owned = XGetSelectionOwner(display, clipboard) == window_;
      x_->sync_and_take_error();
      if (owned) {
        // owned_since_ lets answer refuse requests stamped before this ownership began.
        served_ = std::move(text);
        owned_since_ = now;
      } else {
        outcome = std::unexpected(ClipboardError::kBusy);
      }
    }
  }
  // completed_ and outcome_ are published together under the lock that set_text's predicate reads.
  std::lock_guard lock(mutex_);
  completed_ = ticket;
  outcome_ = outcome;
  changed_.notify_all();
}

void ClipboardX11::answer(const XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  Display* display = x_->display();
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;

  // Clients from before ICCCM 2 leave the property out and mean the target's name.
  Atom property = request.property != None ? request.property : request.target;
  // Serves only the CLIPBOARD selection, only while a text is held, and only for requests timed at
  // or after ownership or sent with CurrentTime.
  bool ours = request.selection == x_->atom("CLIPBOARD") && served_ &&
              (request.time == CurrentTime || request.time >= owned_since_);
  if (ours) {
    const std::string& text = *served_;
    // Without the INCR protocol one property must hold the whole text; the delivered texts are
    // limited to 32,000 characters, far below this.
    auto max_bytes = static_cast<std::size_t>(XExtendedMaxRequestSize(display) > 0
                                                  ? XExtendedMaxRequestSize(display)
                                                  : XMaxRequestSize(display)) *
                         4 -
                     64;
    // max_bytes turns the request limit from 4-byte units into bytes, minus 64 for the request's
    // header. A limit of 65535 units gives 262,076 bytes; larger texts are refused.
    Atom target = request.target;
    Atom utf8 = x_->atom("UTF8_STRING");
    if (target == x_->atom("TARGETS")) {
      // STRING is offered only when the text converts to Latin-1, matching what the XA_STRING
      // branch can deliver.
      std::vector<Atom> targets = {x_->atom("TARGETS"), utf8, x_->atom("text/plain;charset=utf-8"),
                                   x_->atom("TEXT"), x_->atom("TIMESTAMP")};
      if (to_latin1(text)) {
        targets.push_back(XA_STRING);
      }
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()),
                      static_cast<int>(targets.size()));
      reply.xselection.property = property;
    } else if (target == x_->atom("TIMESTAMP")) {
      // Format-32 property data is passed to Xlib as an array of long, hence the cast to long.
      long time = static_cast<long>(owned_since_);
      XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
      reply.xselection.property = property;
    } else if ((target == utf8 || target == x_->atom("text/plain;charset=utf-8") ||
                target == x_->atom("TEXT")) &&
               text.size() <= max_bytes) {
      // TEXT is answered with the type UTF8_STRING; the other two targets keep their own type.
      Atom type = target == x_->atom("TEXT") ? utf8 : target;
      XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
      reply.xselection.property = property;
    } else if (target == XA_STRING) {
      if (auto latin1 = to_latin1(text); latin1 && latin1->size() <= max_bytes) {
        XChangeProperty(display, request.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1->data()),
                        static_cast<int>(latin1->size()));
        reply.xselection.property = property;
      }
    }
  }
  // A reply whose property is still None tells the requestor the target was refused.
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  // A requestor that vanished meanwhile leaves a BadWindow behind; it concerns nobody.
  x_->sync_and_take_error();
}

}  // namespace sayloom::platform
