#include <mutex>

#include "base/json/parse.hpp"
#include "core/plot/plot_config.hpp"

namespace zazuv::plot {

// The text of resources/beats.v1.json, carried in the program.
extern const char* const kBeatsJson;

namespace {

struct Template {
  std::string id;
  std::vector<BeatDef> beats;
};

std::optional<double> number(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->as_number().as_double();
}

// The carried text is part of the build: one that does not read is a fault
// of the build, and stops the program at first use.
std::vector<Template> parse_templates() {
  auto doc = json::parse(kBeatsJson);
  const json::Value* list = doc ? doc->find("templates") : nullptr;
  if (!list || !list->is_array()) std::abort();
  std::vector<Template> out;
  for (const json::Value& t : list->as_array()) {
    const json::Value* id = t.find("id");
    const json::Value* beats = t.find("beats");
    if (!id || !id->is_string() || !beats || !beats->is_array()) std::abort();
    Template tpl{id->as_string(), {}};
    for (const json::Value& b : beats->as_array()) {
      const json::Value* bid = b.find("id");
      auto at = number(b.find("at"));
      if (!bid || !bid->is_string() || !at) std::abort();
      tpl.beats.push_back({bid->as_string(), std::nullopt, *at, number(b.find("end"))});
    }
    out.push_back(std::move(tpl));
  }
  return out;
}

const std::vector<Template>& templates() {
  static const std::vector<Template> all = parse_templates();
  return all;
}

}  // namespace

std::optional<std::vector<BeatDef>> template_beats(std::string_view id) {
  for (const Template& t : templates())
    if (t.id == id) return t.beats;
  return std::nullopt;
}

}  // namespace zazuv::plot
