#pragma once

// Helpers for the tests that drive the real GTK shell: pumping the GLib main loop until
// something happened, reading JSON, finding windows on the X server.

#include <glib.h>
#include <simdjson.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sayloom::shell_test {

// Runs the default main context until done() holds or the time is up; says which.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

// Runs the main context for a while, whatever happens.
inline void pump_for(std::chrono::milliseconds duration) {
  (void)pump_until([] { return false; }, duration);
}

// A parsed JSON value that keeps its parser alive.
class Json {
 public:
  static Json parse(const std::string& text) {
    Json json;
    json.parser_ = std::make_shared<simdjson::dom::parser>();
    json.text_ = std::make_shared<std::string>(text);
    auto result = json.parser_->parse(*json.text_);
    if (result.error() != simdjson::SUCCESS) {
      json.valid_ = false;
      return json;
    }
    json.root_ = result.value_unsafe();
    return json;
  }

  bool valid() const { return valid_; }
  Json operator[](std::string_view key) const {
    Json child = *this;
    auto value = root_.at_key(key);
    if (!valid_ || value.error() != simdjson::SUCCESS) {
      child.valid_ = false;
      return child;
    }
    child.root_ = value.value_unsafe();
    return child;
  }
  Json operator[](std::size_t index) const {
    Json child = *this;
    auto value = root_.at(index);
    if (!valid_ || value.error() != simdjson::SUCCESS) {
      child.valid_ = false;
      return child;
    }
    child.root_ = value.value_unsafe();
    return child;
  }
  std::optional<std::string> str() const {
    std::string_view value;
    if (!valid_ || root_.get(value) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return std::string(value);
  }
  std::optional<bool> boolean() const {
    bool value = false;
    if (!valid_ || root_.get(value) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return value;
  }
  std::optional<double> number() const {
    double value = 0;
    if (!valid_ || root_.get(value) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return value;
  }
  bool is_null() const { return valid_ && root_.is_null(); }
  std::size_t size() const {
    simdjson::dom::array array;
    if (!valid_ || root_.get(array) != simdjson::SUCCESS) {
      return 0;
    }
    return array.size();
  }
  std::string dump() const { return valid_ ? simdjson::minify(root_) : "<invalid>"; }

 private:
  std::shared_ptr<simdjson::dom::parser> parser_;
  std::shared_ptr<std::string> text_;
  simdjson::dom::element root_;
  bool valid_ = true;
};

// Escapes a text as a JSON string (with its quotes).
inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace sayloom::shell_test
