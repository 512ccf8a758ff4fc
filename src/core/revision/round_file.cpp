#include "core/revision/round_file.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/yaml/reader.hpp"

namespace zazuv::revision {

std::string render_round_file(const RoundFile& file) {
  return fmt::format("round: {}\nstarted: {}\ndocs: {}\n", file.round, file.started, file.docs);
}

namespace {

std::optional<std::uint32_t> as_u32(const yaml::Value& v) {
  if (v.kind != yaml::Kind::Int) return std::nullopt;
  auto n = v.as_u64();
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

std::optional<RoundFile> parse_round_file(std::string_view text) {
  // The reader refuses a repeated key, so each key found is the only one.
  auto doc = yaml::parse(text);
  if (!doc || !doc->is_mapping()) return std::nullopt;
  const yaml::Value* round = doc->find("round");
  const yaml::Value* started = doc->find("started");
  const yaml::Value* docs = doc->find("docs");
  if (!round || !started || !docs) return std::nullopt;
  if (!started->is_scalar() || started->is_null()) return std::nullopt;
  auto n = as_u32(*round);
  auto d = as_u32(*docs);
  if (!n || !d) return std::nullopt;
  // `started` is a text whatever it looks like: the scalar as written.
  return RoundFile{*n, started->text, *d};
}

}  // namespace zazuv::revision
