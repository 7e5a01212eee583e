/*
 * Helpers that turn a target input field's raw data into text. They cut UTF-8 text to a budget of
 * UTF-16 code units, recognize the code editor by its executable name and derive a key from its
 * window title, and put a whitespace-separated class list into a canonical order. They also
 * compose the label and multi-line description shown for a registered field. Each function stands
 * alone, reads string views and returns a new string.
 */
#include "target/text_rules.h"

#include <algorithm>
#include <vector>

#include "corvane/text.h"
#include "target/messages.h"

namespace sayloom::target {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters are folded, so any other byte must match exactly and non-ASCII case
// differences count as unequal.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

std::string truncate_utf16_units(std::string_view text, std::size_t units) {
  // Walks the text one character at a time and stops at the cut, so that a text of many
  // megabytes costs no more than the part that is kept.
  std::string out;
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size();) {
    corvane::Utf8Char step = corvane::decode_utf8_at(text, at);
    char32_t c = step.code_point.value_or(kReplacement);
    // Code points at or above U+10000 take a surrogate pair in UTF-16. For example, with units 3
    // and used 2, an emoji needs 2 + 2 > 3, so the loop stops.
    std::size_t width = c >= 0x10000 ? 2 : 1;
    if (used + width > units) {
      if (used < units) {
        // Only the high surrogate fits: alone it is an unpaired surrogate.
        corvane::append_utf8(out, kReplacement);
      }
      break;
    }
    corvane::append_utf8(out, c);
    used += width;
    // The replacement used for an undecodable sequence counts as one unit, and the loop advances
    // by that sequence's byte length.
    at += step.length;
  }
  return out;
}

std::string cut_foreign_text(std::string_view text) {
  return truncate_utf16_units(text, kForeignTextUnits);
}

std::string program_file_name(std::string_view path) {
  // Both slash kinds count, so "C:\Apps\Code.exe" gives "Code.exe", and a path with no separator
  // is returned whole.
  std::size_t separator = path.find_last_of("/\\");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

bool is_code_editor_program(std::string_view program) {
  std::string file = program_file_name(program);
  return equals_ascii_case_insensitive(file, "code.exe") ||
         equals_ascii_case_insensitive(file, "code");
}

std::optional<std::string> editor_title_key(std::string_view title) {
  static constexpr std::string_view kSuffix = " - Visual Studio Code";
  if (title.size() < kSuffix.size() || !title.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view rest = title.substr(0, title.size() - kSuffix.size());
  // The last " - " wins: "main.cpp - project - Visual Studio Code" leaves "main.cpp - project" and
  // yields the key "project".
  std::size_t separator = rest.rfind(" - ");
  if (separator != std::string_view::npos) {
    rest = rest.substr(separator + 3);
  }
  // Leading black circles (U+25CF), bullets (U+2022) and spaces mark unsaved files.
  while (!rest.empty()) {
    if (rest.starts_with(" ")) {
      rest.remove_prefix(1);
    } else if (rest.starts_with("\u25CF") || rest.starts_with("\u2022")) {
      // Both marks are three bytes in UTF-8, so this drops exactly one mark.
      rest.remove_prefix(3);
    } else {
      break;
    }
  }
  // A title holding only marks and spaces before the suffix gives no key.
  if (rest.empty()) {
    return std::nullopt;
  }
  return std::string(rest);
}

std::string normalize_class_name(std::string_view class_name) {
  std::vector<std::string> pieces;
  std::string piece;
  auto finish = [&] {
    // Empty pieces from runs of whitespace are dropped, and so is "ProseMirror-focused", so a
    // field's focus state does not change the result.
    if (!piece.empty() && piece != "ProseMirror-focused") {
      pieces.push_back(piece);
    }
    piece.clear();
  };
  for (char32_t c : corvane::decode_utf8(class_name)) {
    if (corvane::is_white_space(c)) {
      finish();
    } else {
      corvane::append_utf8(piece, c);
    }
  }
  finish();
  // Sorting makes the input order irrelevant: "b  a ProseMirror-focused" becomes "a b". Duplicates
  // are kept.
  std::sort(pieces.begin(), pieces.end());
  std::string out;
  for (const std::string& p : pieces) {
    if (!out.empty()) {
      out.push_back(' ');
    }
    out += p;
  }
  return out;
}

std::string rectangle_text(const std::optional<platform::Rect>& rect) {
  if (!rect) {
    return std::string(messages::kRectangleUnreadable);
  }
  // The width and height are differences of two signed 32-bit edges; computed in 64 bits so
  // that extreme coordinates cannot overflow.
  auto width = static_cast<std::int64_t>(rect->right) - rect->left;
  auto height = static_cast<std::int64_t>(rect->bottom) - rect->top;
  return "화면 좌표 (" + std::to_string(rect->left) + ", " + std::to_string(rect->top) + ") · " +
         std::to_string(width) + " × " + std::to_string(height) + " px";
}

std::string registration_label(std::string_view title, std::string_view name) {
  std::string label(title);
  label += " · ";
  // An empty name is replaced by a placeholder so the label never ends in a bare separator.
  label += name.empty() ? messages::kUnnamedFieldInLabel : name;
  return label;
}

std::string registration_description(std::string_view program_file, std::string_view title,
                                     platform::ProcessId process, std::string_view name,
                                     std::string_view rectangle) {
  std::string text = "프로그램: ";
  text += program_file;
  text += "\n창 제목: ";
  text += title;
  text += "\n프로세스 ID: ";
  text += std::to_string(process);
  text += "\n입력 영역: ";
  // An empty name is shown with a placeholder; every other line takes its value as given.
  text += name.empty() ? messages::kUnnamedFieldInDescription : name;
  text += "\n위치: ";
  text += rectangle;
  return text;
}

}  // namespace sayloom::target
