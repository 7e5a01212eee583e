#pragma once

// The one origin the embedded page is served from. Pure code, any thread.

#include <string>
#include <string_view>

namespace sayloom::platform {

inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://localhost";

// The address of a page inside the origin: "index.html?overlay=1" ->
// "app://localhost/index.html?overlay=1".
std::string page_url(std::string_view page);

// Whether a document address (as the web view reports it, already normalised) belongs to the
// page origin. Anything else, such as "app://localhost.example/", "app://x@localhost/",
// "app://localhost:8080/", "http://localhost/" or "about:blank", does not.
bool is_page_origin_url(std::string_view url);

}  // namespace sayloom::platform
