/*
 * Wraps an Xlib display connection so that X protocol errors on it are recorded instead of going
 * to the process-wide handler, and reads window properties and titles as UTF-8. One error handler,
 * installed the first time a connection is registered, looks up the failing display in a map
 * guarded by a mutex. Each X11Connection adds its display to that map when it is built and removes
 * it when it is destroyed. Callers send requests, then call sync_and_take_error to flush them and
 * read back the first error code since the last check. The property readers check each
 * XGetWindowProperty reply, and sanitize_utf8 replaces malformed byte sequences with U+FFFD.
 */
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>
#include <unordered_map>

namespace sayloom::platform {
namespace {

// Xlib has one error handler for the whole process. Ours records errors of our own connections
// by display and passes everything else on to the handler it replaced (GTK's, for instance).
std::mutex g_errors_mutex;
// Created inside the call_once in register_display and null until then, which on_x_error and
// unregister_display check for.
std::unordered_map<Display*, int>* g_errors = nullptr;  // guarded by g_errors_mutex
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_errors_mutex);
    if (g_errors != nullptr) {
      auto it = g_errors->find(display);
      if (it != g_errors->end()) {
        // Only the first error since the last take_error is kept; later errors on the same display
        // are dropped until the record is cleared.
        if (it->second == 0) {
          it->second = event->error_code;
        }
        return 0;
      }
    }
  }
  // Errors on displays that are not in the map go to the handler that was replaced, so the
  // toolkit's own handling stays in force.
  if (g_previous_handler != nullptr) {
    return g_previous_handler(display, event);
  }
  return 0;
}

void register_display(Display* display) {
  static std::once_flag installed;
  // call_once installs the handler exactly once, even when several threads open connections at the
  // same time; XSetErrorHandler returns the old handler, which is kept for chaining.
  std::call_once(installed, [] {
    std::lock_guard lock(g_errors_mutex);
    g_errors = new std::unordered_map<Display*, int>();
    g_previous_handler = XSetErrorHandler(on_x_error);
  });
  // Registering sets the record to 0, so a Display pointer that Xlib reuses starts with no error.
  std::lock_guard lock(g_errors_mutex);
  (*g_errors)[display] = 0;
}

void unregister_display(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  if (g_errors != nullptr) {
    g_errors->erase(display);
  }
}

// Only member functions call this, with a display registered in the constructor, so the map exists
// by then; an unknown display reads as 0.
int take_error(Display* display) {
  std::lock_guard lock(g_errors_mutex);
  auto it = g_errors->find(display);
  if (it == g_errors->end()) {
    return 0;
  }
  int code = it->second;
  it->second = 0;
  return code;
}

struct XFreeDeleter {
  void operator()(void* data) const {
    if (data != nullptr) {
      XFree(data);
    }
  }
};

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {
  register_display(display);
}

// Closing before unregistering means any error raised during XCloseDisplay is still recorded for
// this display instead of being passed on.
X11Connection::~X11Connection() {
  XCloseDisplay(display_);
  unregister_display(display_);
}

XWindowId X11Connection::root() const {
  return DefaultRootWindow(display_);
}

// Atoms are cached per connection by name, so a repeated lookup skips the round trip of
// XInternAtom, which creates the atom when it is missing.
Atom X11Connection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) {
    return it->second;
  }
  Atom value = XInternAtom(display_, name, False);
  atoms_.emplace(name, value);
  return value;
}

int X11Connection::sync_and_take_error() {
  // XSync returns only after the server has processed every queued request, so errors from those
  // requests have already reached on_x_error when the record is read.
  XSync(display_, discard_events_ ? True : False);
  return take_error(display_);
}

void X11Connection::forget_errors() {
  take_error(display_);
}

std::optional<std::vector<unsigned long>> X11Connection::cardinals(Window window, Atom property,
                                                                   Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  // The length is in 32-bit units, so at most 1024 values are returned; anything beyond that is
  // left unread.
  int status = XGetWindowProperty(display_, window, property, 0, 1024, False, type, &actual_type,
                                  &actual_format, &count, &after, &raw);
  // Taking ownership at once frees the reply on every return path, including the mismatch paths
  // below.
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  // On a type mismatch Xlib reports the actual type and no items; requiring format 32 is what
  // makes the cast below valid.
  if (status != Success || actual_type != type || actual_format != 32) {
    return std::nullopt;
  }
  // Format-32 data arrives as an array of long, whatever the size of long.
  const auto* values = reinterpret_cast<const unsigned long*>(data.get());
  return std::vector<unsigned long>(values, values + count);
}

std::optional<std::string> X11Connection::text_property(Window window, Atom property, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  // 1 << 20 units of 32 bits allows up to 4 MiB of text.
  int status = XGetWindowProperty(display_, window, property, 0, 1 << 20, False, type, &actual_type,
                                  &actual_format, &count, &after, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || actual_type != type || actual_format != 8) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(data.get()), count);
}

std::optional<std::string> X11Connection::utf8_property(Window window, Atom property) {
  auto text = text_property(window, property, atom("UTF8_STRING"));
  if (!text) {
    return std::nullopt;
  }
  return sanitize_utf8(*text);
}

std::optional<std::string> X11Connection::window_title(Window window) {
  // The EWMH name is already UTF-8; the ICCCM WM_NAME below is the fallback.
  if (auto title = utf8_property(window, atom("_NET_WM_NAME"))) {
    return title;
  }
  XTextProperty property{};
  if (XGetWMName(display_, window, &property) == 0) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> value(property.value);
  // A WM_NAME that is present but has no value gives an empty title, not none.
  if (property.value == nullptr) {
    return std::string();
  }
  // For example, the byte 0xE9 becomes 0xC0|(0xE9>>6) = 0xC3 followed by 0x80|(0xE9&0x3F) = 0xA9,
  // which is the UTF-8 for é.
  if (property.encoding == XA_STRING) {
    // ISO 8859-1: every byte is the code point of the same number.
    std::string text;
    for (unsigned long i = 0; i < property.nitems; ++i) {
      auto c = static_cast<unsigned char>(property.value[i]);
      if (c < 0x80) {
        text.push_back(static_cast<char>(c));
      } else {
        text.push_back(static_cast<char>(0xC0 | (c >> 6)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return text;
  }
  char** list = nullptr;
  int count = 0;
  // A negative result means the conversion failed, and the raw bytes are sanitized instead; a
  // positive result counts characters that could not be converted and is still accepted.
  if (Xutf8TextPropertyToTextList(display_, &property, &list, &count) < Success ||
      list == nullptr) {
    return sanitize_utf8(
        std::string_view(reinterpret_cast<const char*>(property.value), property.nitems));
  }
  std::string text;
  // Several list entries are joined with no separator.
  for (int i = 0; i < count; ++i) {
    text += list[i];
  }
  XFreeStringList(list);
  return sanitize_utf8(text);
}

// The lead byte fixes the sequence length and the smallest code point that length may encode, so
// the overlong pair C0 80 decodes to 0, which is below 0x80 and is replaced.
std::string sanitize_utf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
      // A lone continuation byte or a byte from F8 to FF is replaced on its own.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool valid = true;
    while (taken < length) {
      if (i + taken >= bytes.size() ||
          (static_cast<unsigned char>(bytes[i + taken]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (static_cast<unsigned char>(bytes[i + taken]) & 0x3F);
      ++taken;
    }
    // This rejects overlong forms, values above U+10FFFF and UTF-16 surrogates.
    if (valid && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    // The loop advances by the bytes it consumed, not by the declared length. For E2 41, one
    // U+FFFD replaces E2 and the 41 is read again as A.
    i += taken;
  }
  return out;
}

}  // namespace sayloom::platform
