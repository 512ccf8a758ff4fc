#pragma once
// The definitions the program derives from `zazuv.yaml` for the interface:
// colours, custom field types, tags, plotlines and custom codex kinds.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv {

// The general colour set of codex entries, kinds, tags and collections;
// `nezumi` is the default.
enum class Ink { nezumi, ai, fuji, koke, kaki, kuchiba, akari, shu };
inline constexpr std::array<std::string_view, 8> kInkNames = {"nezumi", "ai",      "fuji",  "koke",
                                                              "kaki",   "kuchiba", "akari", "shu"};

// The colours a plotline may take: `seiji` is a plotline ink only, `akari`
// and `shu` are never plotline inks.
enum class PlotlineInk { ai, fuji, koke, kaki, kuchiba, seiji, nezumi };
inline constexpr std::array<std::string_view, 7> kPlotlineInkNames = {"ai",      "fuji",  "koke",  "kaki",
                                                                      "kuchiba", "seiji", "nezumi"};

enum class FieldType { text, number, date, choice, sort_key, plotlines, codex_ref };
inline constexpr std::array<std::string_view, 7> kFieldTypeNames = {"text",      "number",    "date",     "choice",
                                                                    "sort-key",  "plotlines", "codex-ref"};

std::string_view ink_name(Ink ink);
std::optional<Ink> parse_ink(std::string_view word);
std::string_view plotline_ink_name(PlotlineInk ink);
std::optional<PlotlineInk> parse_plotline_ink(std::string_view word);
std::string_view field_type_name(FieldType type);
std::optional<FieldType> parse_field_type(std::string_view word);

struct FieldDef {
  std::string key;
  std::optional<std::string> name;
  FieldType type = FieldType::text;
  std::vector<std::string> options;  // only for `choice`
  bool reserved = false;
  bool operator==(const FieldDef&) const = default;
};

// The fields every project has, each with its fixed type, in this order.
struct ReservedField {
  std::string_view key;
  FieldType type;
};
inline constexpr std::array<ReservedField, 5> kReservedFields = {{
    {"pov", FieldType::codex_ref},
    {"story_date", FieldType::text},
    {"story_sort", FieldType::sort_key},
    {"location", FieldType::text},
    {"plotlines", FieldType::plotlines},
}};
// The structure's beat field, present when the project's plot has a structure.
inline constexpr ReservedField kBeatField = {"beat", FieldType::choice};

std::optional<FieldType> reserved_field_type(std::string_view key);

struct TagDef {
  std::string id;
  std::optional<std::string> name;
  Ink color = Ink::nezumi;
  bool operator==(const TagDef&) const = default;
};

struct PlotlineDef {
  std::string id;  // at most 64 characters, no line break
  std::optional<std::string> name;
  std::optional<PlotlineInk> color;
  bool operator==(const PlotlineDef&) const = default;
};

struct CodexKindDef {
  std::string id;
  std::string name;
  Ink color = Ink::nezumi;
  bool listed = true;
  bool operator==(const CodexKindDef&) const = default;
};

namespace format {
// 1 to 32 bytes, a lower-case ASCII letter first, then lower-case ASCII
// letters, digits and "_".
bool is_field_key(std::string_view key);
}  // namespace format

}  // namespace zazuv
