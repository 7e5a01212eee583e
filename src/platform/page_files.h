#pragma once

// The page files compiled into the program: stored Brotli-compressed, looked up by exact
// path and decompressed each time they are served.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sayloom::platform {

struct PageFile {
  std::string_view path;       // "/index.html", "/assets/index.js", ...
  std::string_view mime_type;  // bare media type, e.g. "text/javascript"
  std::span<const uint8_t> brotli;
  std::size_t size = 0;  // decompressed size in bytes
};

// The file whose path equals `path` exactly, or nullptr.
const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path);

// The decompressed bytes, or why they could not be had (a corrupt build).
std::expected<std::vector<uint8_t>, std::string> decompress_page_file(const PageFile& file);

// The media type of a page file by its name ("application/octet-stream" for names it does
// not know). Constant so that the generated file table can be filled at compile time.
constexpr std::string_view mime_type_for_path(std::string_view path) {
  constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},  {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},    {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".jpg", "image/jpeg"},        {".gif", "image/gif"},
      {".webp", "image/webp"}, {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},  {".ttf", "font/ttf"},          {".txt", "text/plain"},
  };
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) {
      return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace sayloom::platform
