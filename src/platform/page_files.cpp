#include "platform/page_files.h"

#include <brotli/decode.h>

namespace sayloom::platform {

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view path) {
  for (const PageFile& file : files) {
    if (file.path == path) {
      return &file;
    }
  }
  return nullptr;
}

std::expected<std::vector<uint8_t>, std::string> decompress_page_file(const PageFile& file) {
  std::vector<uint8_t> out(file.size);
  std::size_t decoded = out.size();
  // An empty file still has a valid (tiny) Brotli stream; the decoder wants a non-null
  // output pointer even then.
  uint8_t dummy = 0;
  BrotliDecoderResult result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(),
                                                       &decoded, out.empty() ? &dummy : out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected("page file " + std::string(file.path) + " is damaged");
  }
  return out;
}

}  // namespace sayloom::platform
