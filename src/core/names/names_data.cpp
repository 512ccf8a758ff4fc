#include "core/names/names_data.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/names/name_json.hpp"

namespace zazuv::names {

extern const char* const kNamesJson;

std::expected<NamesData, std::string> parse_names_data(std::string_view text) {
  return json::read_text<NamesData>(text);
}

namespace {

// The carried text is part of the build; one that does not read is a fault
// of the build and stops the program at first use.
NamesData load_carried_names() {
  auto parsed = parse_names_data(kNamesJson);
  if (!parsed) {
    std::fprintf(stderr, "names.v1.json parses: %s\n", parsed.error().c_str());
    std::abort();
  }
  return std::move(*parsed);
}

}  // namespace

const NamesData& data() {
  static const NamesData carried = load_carried_names();
  return carried;
}

NamesInfo info(const NamesData& d) {
  NamesInfo out;
  out.version = d.v;
  for (const auto& [code, c] : d.cultures) {
    out.cultures.push_back({code, c.name, c.order, c.families, static_cast<std::uint32_t>(c.given.size()),
                            static_cast<std::uint32_t>(c.family.size()),
                            static_cast<std::uint32_t>(c.single.size()), c.macrons});
  }
  out.sources = d.sources;
  return out;
}

const Culture* find_culture(const NamesData& d, std::string_view code) {
  auto it = d.cultures.find(std::string(code));
  return it == d.cultures.end() ? nullptr : &it->second;
}

}  // namespace zazuv::names
