/*
 * Translates between the enums and their words by position in the name arrays, and tests field
 * keys. Unknown words give none, so the caller chooses the fallback.
 */
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {
namespace {

// The array must list its names in enum order: "koke" is at index 3 of kInkNames and gives
// Ink::koke.
template <typename E, std::size_t N>
std::optional<E> find_word(const std::array<std::string_view, N>& names, std::string_view word) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == word) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view ink_name(Ink ink) { return kInkNames[static_cast<std::size_t>(ink)]; }
std::optional<Ink> parse_ink(std::string_view word) { return find_word<Ink>(kInkNames, word); }

std::string_view plotline_ink_name(PlotlineInk ink) { return kPlotlineInkNames[static_cast<std::size_t>(ink)]; }
std::optional<PlotlineInk> parse_plotline_ink(std::string_view word) {
  return find_word<PlotlineInk>(kPlotlineInkNames, word);
}

std::string_view field_type_name(FieldType type) { return kFieldTypeNames[static_cast<std::size_t>(type)]; }
std::optional<FieldType> parse_field_type(std::string_view word) { return find_word<FieldType>(kFieldTypeNames, word); }

// `beat` yields none, as kBeatField stands outside this array.
std::optional<FieldType> reserved_field_type(std::string_view key) {
  for (const ReservedField& f : kReservedFields) {
    if (f.key == key) return f.type;
  }
  return std::nullopt;
}

namespace format {

bool is_field_key(std::string_view key) {
  // The empty check also protects the key[0] read below.
  if (key.empty() || key.size() > 32) return false;
  if (key[0] < 'a' || key[0] > 'z') return false;
  for (char c : key) {
    // Bytes of non-ASCII characters fall outside these ranges and are refused.
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace format
}  // namespace zazuv
