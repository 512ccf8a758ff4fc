#pragma once
// The family-naming rules per culture, carried in the program as
// family.v1.json: how relatives share family names, syllables, readings
// and patronyms. A culture without a block shares nothing.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv {

enum class SurnameRule : std::uint8_t { shared, paternal, double_, none };
enum class SpouseRule : std::uint8_t { takes, keeps };
enum class LineRule : std::uint8_t { none, clan, patronym };

struct Nasab {
  std::vector<std::string> bin;  // the particle for a son, then for a daughter
  std::vector<std::string> ibn;
  bool operator==(const Nasab&) const = default;
};

struct CultureRules {
  SurnameRule surname = SurnameRule::none;
  SpouseRule spouse = SpouseRule::takes;
  bool reading = false;
  std::vector<std::vector<std::string>> birth_order;  // by place, first-born first
  bool generation = false;
  std::optional<Nasab> nasab;
  std::vector<LineRule> lines;
  bool operator==(const CultureRules&) const = default;
};

struct RulesData {
  std::uint32_t v = 0;
  std::map<std::string, CultureRules> cultures;
};

namespace family {

std::expected<RulesData, std::string> parse_rules_data(std::string_view text);
// The carried rules, parsed once on first use.
const RulesData& rules();
// The block of a culture, or the defaults.
CultureRules rules_for(const RulesData& data, std::string_view code);

}  // namespace family
}  // namespace zazuv
