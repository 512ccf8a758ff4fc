/*
 * Stages a picture under its content hash, so bytes offered twice get the first name back without
 * being prepared again.
 */
#include "core/assets/picture/stage_image.hpp"

#include "base/hash/hash_hex.hpp"

namespace zazuv::assets {

Result<std::string> stage_image(ImageBatch& batch, std::string_view offered_name, std::string_view bytes) {
  std::string hash = project::hash_hex(bytes);
  if (auto seen = batch.name_by_hash.find(hash); seen != batch.name_by_hash.end()) return seen->second;
  // A refusal returns here, before the map or the list has changed.
  PreparedImage prepared = TRY(prepare_image(offered_name, bytes));
  std::string name = prepared.name;
  batch.name_by_hash.emplace(std::move(hash), name);
  batch.files.push_back(std::move(prepared));
  return name;
}

}  // namespace zazuv::assets
