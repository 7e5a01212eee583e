#include "platform/page_origin.h"

#include <gtest/gtest.h>

namespace sayloom::platform {
namespace {

TEST(PageOriginTest, BuildsPageAddressesInsideTheOrigin) {
  EXPECT_EQ(page_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(page_url("index.html?overlay=1"), "app://localhost/index.html?overlay=1");
  // Leading slashes are stripped, so no double slash follows the origin.
  EXPECT_EQ(page_url("/index.html"), "app://localhost/index.html");
}

TEST(PageOriginTest, AcceptsOnlyAddressesOfThePageOrigin) {
  for (const char* url : {"app://localhost/", "app://localhost/index.html",
                          "app://localhost/index.html?overlay=1", "app://localhost/assets/x.js"}) {
    EXPECT_TRUE(is_page_origin_url(url)) << url;
  }
  // Each of these either lacks the slash right after "localhost" or does not begin with the
  // origin's exact, case-sensitive text.
  for (const char* url :
       {"", "app://localhost", "app://localhost.example/", "app://localhost:8080/",
        "app://user@localhost/", "app://other/index.html", "http://localhost/index.html",
        "https://localhost/", "file:///index.html", "about:blank", "data:text/html,x",
        "blob:app://localhost/1234", "APP://localhost/", " app://localhost/"}) {
    EXPECT_FALSE(is_page_origin_url(url)) << url;
  }
}

}  // namespace
}  // namespace sayloom::platform
