/*
 * Tests the embedded page-file helpers against Brotli data made at test time: exact-path lookup,
 * decompression including an empty file, rejection of a truncated stream or a wrong recorded size,
 * and media types chosen by file suffix.
 */
#include "platform/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sayloom::platform {
namespace {

// The buffer starts at the encoder's worst-case size plus a margin and is cut down to the bytes
// actually written. A failed compression is recorded by EXPECT_TRUE, but the buffer is still
// returned.
std::vector<uint8_t> compress(const std::string& text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(PageFilesTest, FindsFilesByExactPathAndDecompressesThem) {
  const std::string html = "<!doctype html><html lang=\"ko\"><title>녹음</title></html>";
  const std::string script(100000, 'x');
  const auto html_br = compress(html);
  const auto script_br = compress(script);
  // Even empty input yields a nonempty stream, which exercises the dummy output pointer that
  // decompress_page_file uses for a zero-size file.
  const auto empty_br = compress("");
  const PageFile files[] = {
      {"/index.html", "text/html", html_br, html.size()},
      {"/assets/index.js", "text/javascript", script_br, script.size()},
      {"/empty.txt", "text/plain", empty_br, 0},
  };
  const PageFile* index = find_page_file(files, "/index.html");
  ASSERT_NE(index, nullptr);
  auto bytes = decompress_page_file(*index);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), html);
  auto js = decompress_page_file(*find_page_file(files, "/assets/index.js"));
  ASSERT_TRUE(js);
  EXPECT_EQ(js->size(), script.size());
  EXPECT_LT(script_br.size(), script.size() / 3);
  auto empty = decompress_page_file(*find_page_file(files, "/empty.txt"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // Lookup is by exact string, so a missing leading slash, a query, different case, a directory or
  // a trailing slash all miss.
  for (const char* path : {"index.html", "/index.html?overlay=1", "/INDEX.HTML", "/", "",
                           "/assets/", "/assets/index.js/"}) {
    EXPECT_EQ(find_page_file(files, path), nullptr) << path;
  }
}

TEST(PageFilesTest, ReportsADamagedOrMisSizedFile) {
  const std::string text = "hello hello hello";
  auto good = compress(text);
  auto cut = good;
  cut.resize(cut.size() / 2);
  const PageFile truncated{"/a.txt", "text/plain", cut, text.size()};
  EXPECT_FALSE(decompress_page_file(truncated));
  // Too large a recorded size lets the decoder succeed but leaves `decoded` short of file.size.
  // Too small a size gives the decoder too little room. Both are reported as damage.
  const PageFile wrong_size{"/a.txt", "text/plain", good, text.size() + 1};
  EXPECT_FALSE(decompress_page_file(wrong_size));
  const PageFile too_small{"/a.txt", "text/plain", good, text.size() - 1};
  EXPECT_FALSE(decompress_page_file(too_small));
}

TEST(PageFilesTest, NamesMediaTypesByFileName) {
  // Checked at compile time because mime_type_for_path is constexpr.
  static_assert(mime_type_for_path("/index.html") == "text/html");
  EXPECT_EQ(mime_type_for_path("/assets/index-eAyuu9QW.js"), "text/javascript");
  EXPECT_EQ(mime_type_for_path("/assets/index-hlVMwNIF.css"), "text/css");
  EXPECT_EQ(mime_type_for_path("/assets/font.woff2"), "font/woff2");
  EXPECT_EQ(mime_type_for_path("/assets/logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for_path("/assets/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace sayloom::platform
