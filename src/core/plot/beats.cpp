#include <cstdlib>
#include <mutex>

#include "base/json/record.hpp"
#include "core/plot/plot_config.hpp"

namespace zazuv::plot {

// The text of resources/beats.v1.json, carried in the program.
extern const char* const kBeatsJson;

namespace {

// One beat of a template as the data file holds it.
struct TemplateBeat {
  std::string id;
  double at = 0;
  std::optional<double> end;
};

struct BeatTemplate {
  std::string id;
  std::vector<TemplateBeat> beats;
};

// The data file: only `templates` is read; its version key is skipped.
struct BeatsFile {
  std::vector<BeatTemplate> templates;
};

constexpr auto json_record(std::type_identity<TemplateBeat>) {
  return json::record<TemplateBeat>("Beat", json::field("id", &TemplateBeat::id), json::field("at", &TemplateBeat::at),
                                    json::field("end", &TemplateBeat::end));
}

constexpr auto json_record(std::type_identity<BeatTemplate>) {
  return json::record<BeatTemplate>("Template", json::field("id", &BeatTemplate::id),
                                    json::field("beats", &BeatTemplate::beats));
}

constexpr auto json_record(std::type_identity<BeatsFile>) {
  return json::record<BeatsFile>("File", json::field("templates", &BeatsFile::templates));
}

// The carried text is part of the build: one that does not read is a fault
// of the build, and stops the program at first use.
std::vector<BeatTemplate> parse_templates() {
  auto file = json::read_text<BeatsFile>(kBeatsJson);
  if (!file) std::abort();
  return std::move(file->templates);
}

const std::vector<BeatTemplate>& templates() {
  static const std::vector<BeatTemplate> all = parse_templates();
  return all;
}

}  // namespace

std::optional<std::vector<BeatDef>> template_beats(std::string_view id) {
  for (const BeatTemplate& t : templates()) {
    if (t.id != id) continue;
    std::vector<BeatDef> out;
    for (const TemplateBeat& b : t.beats) out.push_back({b.id, std::nullopt, b.at, b.end});
    return out;
  }
  return std::nullopt;
}

}  // namespace zazuv::plot
