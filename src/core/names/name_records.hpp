/*
 * Plain value types that carry data between the steps. Parsing fills NamesData, generate reads it
 * with a NameFilter and returns GeneratedName values built from NamePart, and info condenses it
 * into NamesInfo. Declaration order matters: the JSON tables list enum spellings in the same
 * order, and info fills CultureInfo by position.
 */
#pragma once
// The records of the name generator: the carried name data, the request of
// a draw, the names it makes and the description of the data.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zazuv {

enum class NameGender : std::uint8_t { m, f, u };
enum class GenderFilter : std::uint8_t { any, m, f };
enum class Commonness : std::uint8_t { common, any, rare };
enum class NameOrder : std::uint8_t { given_family, family_given, single };
enum class NamePartKind : std::uint8_t { given, family, single, patronym };

// One entry of a name list.
struct Name {
  std::string t;
  // Passed on as NamePart::native when the name is drawn.
  std::optional<std::string> n;
  std::optional<NameGender> g;
  // Relative weight of a draw; rank_pool treats 0 as 1.
  std::uint32_t w = 1;
  bool operator==(const Name&) const = default;
};

struct Culture {
  std::string name;
  NameOrder order = NameOrder::given_family;
  // Family names in a full name; one_attempt raises 0 to 1.
  std::uint32_t families = 1;
  bool macrons = false;
  std::vector<Name> given;
  std::vector<Name> family;
  std::vector<Name> single;
};

struct NameSource {
  std::string id;
  std::string title;
  std::string url;
  std::string licence;
  std::vector<std::string> cultures;
  bool operator==(const NameSource&) const = default;
};

// The whole of names.v1.json; cultures by code in byte order.
struct NamesData {
  std::uint32_t v = 0;
  std::vector<NameSource> sources;
  // The map's order decides which culture a seeded draw lands on.
  std::map<std::string, Culture> cultures;
};

struct NamePart {
  NamePartKind kind = NamePartKind::given;
  std::string text;
  std::optional<std::string> native;
  // The culture's code, not its name.
  std::string culture;
  bool operator==(const NamePart&) const = default;
};

struct GeneratedName {
  std::string display;
  std::string culture;
  NameOrder order = NameOrder::given_family;
  // Follows the given or single name, never the family name.
  NameGender gender = NameGender::u;
  std::vector<NamePart> parts;
  bool operator==(const GeneratedName&) const = default;
};

struct FixedParts {
  std::optional<NamePart> given;
  std::optional<NamePart> family;
  bool operator==(const FixedParts&) const = default;
};

struct NameFilter {
  std::vector<std::string> cultures;
  GenderFilter gender = GenderFilter::any;
  Commonness commonness = Commonness::any;
  // The default is refused by generate, so a caller must set it.
  std::uint32_t count = 0;
  bool mix = false;
  std::optional<std::uint32_t> seed;
  std::optional<FixedParts> fixed;
};

struct CultureInfo {
  std::string code;
  std::string name;
  NameOrder order = NameOrder::given_family;
  std::uint32_t families = 0;
  // This and the next two are list lengths.
  std::uint32_t given = 0;
  std::uint32_t family = 0;
  std::uint32_t single = 0;
  bool macrons = false;
  bool operator==(const CultureInfo&) const = default;
};

struct NamesInfo {
  std::uint32_t version = 0;
  std::vector<CultureInfo> cultures;
  std::vector<NameSource> sources;
};

}  // namespace zazuv
