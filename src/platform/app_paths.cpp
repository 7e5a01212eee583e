#include "platform/app_paths.h"

#include <cstdint>

namespace sayloom::platform {

std::expected<std::filesystem::path, std::string> resolve_local_app_data_folder(
    std::string_view app_identifier, const char* xdg_data_home, const char* home) {
  // A relative XDG_DATA_HOME is invalid and must be ignored: it would make the folder depend
  // on whatever the working directory happens to be.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return std::filesystem::path(xdg_data_home) / app_identifier;
  }
  if (home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "share" / app_identifier;
  }
  return std::unexpected(std::string("no home folder to keep the application's data in"));
}

std::string path_to_display_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    std::size_t len = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 < 0x80) {
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) {
        lo = 0xA0;  // no overlong forms
      } else if (b0 == 0xED) {
        hi = 0x9F;  // no surrogates
      }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) {
        lo = 0x90;
      } else if (b0 == 0xF4) {
        hi = 0x8F;  // nothing above U+10FFFF
      }
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Each maximal valid prefix of a broken sequence becomes one replacement character.
    std::size_t taken = 1;
    bool ok = true;
    while (taken < len) {
      if (i + taken >= n) {
        ok = false;
        break;
      }
      const auto b = static_cast<std::uint8_t>(bytes[i + taken]);
      const std::uint8_t min = taken == 1 ? lo : 0x80;
      const std::uint8_t max = taken == 1 ? hi : 0xBF;
      if (b < min || b > max) {
        ok = false;
        break;
      }
      ++taken;
    }
    if (ok) {
      out.append(bytes, i, len);
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace sayloom::platform
