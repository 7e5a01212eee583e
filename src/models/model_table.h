#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sayloom::models {

// One row of the built-in model table: the id that the settings' `model` names, the exact size
// and the SHA-256 of the published file.
struct ModelSpec {
  std::string_view id;
  std::uint64_t bytes;
  std::string_view sha256;
};

// The two local models, in table order ("small", then "large-v3-turbo").
std::span<const ModelSpec> builtin_models();

// A row of the table with whether its file is there now.
struct ModelEntry {
  std::string id;
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lowercase hexadecimal characters
  // The model file exists (links followed) and has exactly `bytes` bytes. Its contents are
  // checked only when the model is loaded or downloaded.
  bool installed = false;

  bool operator==(const ModelEntry&) const = default;
};

inline constexpr std::string_view kUnknownModelMessage = "허용하지 않은 모델입니다.";

// The models folder joined with "ggml-" + id + ".bin"; the id is not checked.
std::filesystem::path model_file_path(const std::filesystem::path& models_folder,
                                      std::string_view model_id);

// Every row, in table order, each with `installed` read now. Never fails: an unreadable folder
// or file only makes a model not installed. `table` is for tests; the program always uses the
// built-in one.
std::vector<ModelEntry> model_table(const std::filesystem::path& models_folder,
                                    std::span<const ModelSpec> table = builtin_models());

// The row whose id equals `model_id` byte for byte, or kUnknownModelMessage.
std::expected<ModelEntry, std::string> find_model(
    const std::filesystem::path& models_folder, std::string_view model_id,
    std::span<const ModelSpec> table = builtin_models());

}  // namespace sayloom::models
