#pragma once
// Changing the plot settings, the plotlines and the book's logline and
// synopsis in `zazuv.yaml`. Each setter checks what it is given, edits its
// key in place (or rewrites the file with a warning when the edit does not
// read back), writes only a changed text and then stores the new record.
// The caller holds the store lock.

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json/codec.hpp"
#include "base/yaml/generic.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/project/records/plot_records.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::plot {

// A plotline as the interface sends it: the colour is any text until it is
// checked against the plotline inks.
struct PlotlineInput {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> color;
  bool operator==(const PlotlineInput&) const = default;
};

// The book's one-line fields: absent keeps, null (or a blank text) clears.
struct BookPatch {
  json::Tristate<std::string> logline{};
  json::Tristate<std::string> synopsis{};
};

Result<void> store_plot(ProjectStore& store, const PlotConfig& plot);
Result<void> store_plotlines(ProjectStore& store, const std::vector<PlotlineInput>& plotlines);
Result<void> store_book(ProjectStore& store, const BookPatch& patch);

// A percentage as YAML: an integer when whole and below 10^15 in
// magnitude, else a float.
yaml::Generic number_value(double value);

}  // namespace zazuv::plot
