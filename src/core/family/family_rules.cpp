/*
 * Reads the family-naming rules from the JSON text built into the program and looks up one
 * culture's block. The text is parsed on the first call of rules() and shared from then on.
 */
#include "core/family/family_rules.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/family/family_rules_json.hpp"

namespace zazuv {

namespace family {

extern const char* const kFamilyJson;

std::expected<RulesData, std::string> parse_rules_data(std::string_view text) {
  auto data = json::read_text<RulesData>(text);
  if (!data) return data;
  // Each particle pair is a son's word and a daughter's.
  for (const auto& [code, rules] : data->cultures)
    if (rules.nasab && (rules.nasab->bin.size() != 2 || rules.nasab->ibn.size() != 2))
      return std::unexpected("nasab of " + code + ": a particle pair needs two texts");
  return data;
}

namespace {

RulesData load_carried_rules() {
  auto parsed = parse_rules_data(kFamilyJson);
  if (!parsed) {
    std::fprintf(stderr, "family.v1.json parses: %s\n", parsed.error().c_str());
    // Without its carried rules the program cannot go on.
    std::abort();
  }
  return std::move(*parsed);
}

}  // namespace

const RulesData& rules() {
  // Initialisation of a local static runs once, even with concurrent first calls.
  static const RulesData carried = load_carried_rules();
  return carried;
}

CultureRules rules_for(const RulesData& data, std::string_view code) {
  auto it = data.cultures.find(std::string(code));
  return it == data.cultures.end() ? CultureRules{} : it->second;
}

}  // namespace family
}  // namespace zazuv
