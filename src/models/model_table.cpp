/*
 * Keeps the built-in model table and turns its rows into entries that say whether each model's
 * file is on disk. model_table reads every file's size again on each call. find_model scans that
 * fresh list for an exact id, so `installed` reflects the disk at the moment of the call.
 */
#include "models/model_table.h"

#include <system_error>

namespace sayloom::models {
namespace {

// The published files at the pinned revision of the public whisper.cpp model repository.
constexpr ModelSpec kModels[] = {
    {"small", 487'601'967, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
    {"large-v3-turbo", 1'624'555'275,
     "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"},
};

bool model_entry_installed(const std::filesystem::path& file, std::uint64_t bytes) {
  std::error_code error;
  // The error_code overload does not throw. A missing file, a folder, or any other failure leaves
  // the model not installed.
  const std::uintmax_t size = std::filesystem::file_size(file, error);  // follows links
  // Only the size is compared here. A file of the right length with the wrong contents still
  // counts as installed.
  return !error && size == bytes;
}

}  // namespace

std::span<const ModelSpec> builtin_models() {
  return kModels;
}

std::filesystem::path model_file_path(const std::filesystem::path& models_folder,
                                      std::string_view model_id) {
  // For example, "small" becomes ggml-small.bin.
  return models_folder / ("ggml-" + std::string(model_id) + ".bin");
}

std::vector<ModelEntry> model_table(const std::filesystem::path& models_folder,
                                    std::span<const ModelSpec> table) {
  std::vector<ModelEntry> entries;
  entries.reserve(table.size());
  for (const ModelSpec& spec : table) {
    entries.push_back(
        ModelEntry{std::string(spec.id), spec.bytes, std::string(spec.sha256),
                   model_entry_installed(model_file_path(models_folder, spec.id), spec.bytes)});
  }
  return entries;
}

std::expected<ModelEntry, std::string> find_model(const std::filesystem::path& models_folder,
                                                  std::string_view model_id,
                                                  std::span<const ModelSpec> table) {
  // Each lookup reads the size of every row's file, even though only one row is returned. The loop
  // variable refers into the temporary vector, so moving it out is valid.
  for (ModelEntry& entry : model_table(models_folder, table)) {
    if (entry.id == model_id) {
      return std::move(entry);
    }
  }
  return std::unexpected(std::string(kUnknownModelMessage));
}

}  // namespace sayloom::models
