#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sayloom::platform {

// The application identifier; it names the per-user application-data folder.
inline constexpr std::string_view kAppIdentifier = "dev.mardenlo.sayloom";

// The per-user local application-data folder of `app_identifier`:
// $XDG_DATA_HOME/<id>, or ~/.local/share/<id> when XDG_DATA_HOME is unset, empty or not an
// absolute path. This is the one place that decides where the program keeps its files; the
// state store and the model files live there. Fails only when no home folder can be found.
std::expected<std::filesystem::path, std::string> local_app_data_folder(
    std::string_view app_identifier = kAppIdentifier);

// The rule behind local_app_data_folder(), without reading the environment: null or empty
// values count as unset. `home` is the home folder (from HOME or the password database).
std::expected<std::filesystem::path, std::string> resolve_local_app_data_folder(
    std::string_view app_identifier, const char* xdg_data_home, const char* home);

// A path as UTF-8 text for the user: byte sequences that are not valid UTF-8 become U+FFFD.
std::string path_to_display_text(const std::filesystem::path& path);

}  // namespace sayloom::platform
