#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/text.h"
#include "platform/automation.h"

// The pure text rules of the input-target engine: how titles, names and paths read from other
// programs become labels, descriptions and comparison keys.
namespace sayloom::target {

// The domain core's UTF-8 decoding (each invalid sequence becomes U+FFFD) and encoding.
using corvane::append_utf8;
using corvane::decode_utf8;

// The first `units` UTF-16 code units of the text, as a window-title buffer of `units` + 1
// units would hold them: a character outside the Basic Multilingual Plane that no longer fits
// whole leaves its high surrogate alone, which becomes U+FFFD.
std::string truncate_utf16_units(std::string_view text, std::size_t units);

// The most UTF-16 code units kept of any text read from another program: as much as a window
// title buffer of 512 units holds on the platform the locators were first made for.
inline constexpr std::size_t kForeignTextUnits = 511;

// A text read from another program (a window title, a field's name, id or toolkit name) as the
// engine keeps, shows, saves and compares it: its first kForeignTextUnits UTF-16 units. Another
// program can hand over any amount of text; none of it reaches a label, a description or a
// locator uncut. Cutting a cut text changes nothing, so a saved text cut again still compares
// equal to the live text cut.
std::string cut_foreign_text(std::string_view text);

// The file name of an executable path: the part after its last "/" or "\" (all of it when it
// holds neither).
std::string program_file_name(std::string_view path);

// Whether the program is the code editor whose window titles follow the "file - folder -
// Visual Studio Code" pattern: "code.exe" on Windows, "code" on Linux, in any letter case.
bool is_code_editor_program(std::string_view program);

// The title key of the code editor's window title: the folder part before the product suffix,
// without the leading markers of unsaved files. None when the title lacks the suffix or the key
// would be empty.
std::optional<std::string> editor_title_key(std::string_view title);

// A class name split at Unicode white space, without empty pieces and without the
// "ProseMirror-focused" piece (which comes and goes with the focus), sorted by bytes and joined
// with single spaces.
std::string normalize_class_name(std::string_view class_name);

// "화면 좌표 (left, top) · width × height px", or the fallback when the rectangle is unknown.
std::string rectangle_text(const std::optional<platform::Rect>& rect);

// "title · name", with "입력칸" for an empty name.
std::string registration_label(std::string_view title, std::string_view name);

// The five-line description of a newly registered field.
std::string registration_description(std::string_view program_file, std::string_view title,
                                     platform::ProcessId process, std::string_view name,
                                     std::string_view rectangle);

}  // namespace sayloom::target
