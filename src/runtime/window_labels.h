#pragma once

#include <string_view>

namespace sayloom::runtime {

// The labels of the program's two windows, as the shell knows them: the main window and the
// widget window.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWidgetWindowLabel = "recording";

}  // namespace sayloom::runtime
