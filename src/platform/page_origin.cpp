#include "platform/page_origin.h"

namespace sayloom::platform {

std::string page_url(std::string_view page) {
  std::string url(kPageOrigin);
  url += '/';
  while (!page.empty() && page.front() == '/') {
    page.remove_prefix(1);
  }
  url += page;
  return url;
}

bool is_page_origin_url(std::string_view url) {
  // The origin must be followed at once by the path: a port, user information or a longer
  // host name would all put something else after "localhost".
  return url.size() > kPageOrigin.size() && url.starts_with(kPageOrigin) &&
         url[kPageOrigin.size()] == '/';
}

}  // namespace sayloom::platform
