#pragma once
// The JSON forms of the arguments of `plotlines_set` and `book_set`.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/plot/plot_edit.hpp"

namespace zazuv::plot {

// Read as a `PlotlineDef`, with the colour kept as text until it is checked.
constexpr auto json_record(std::type_identity<PlotlineInput>) {
  return json::record<PlotlineInput>("PlotlineDef", json::field("id", &PlotlineInput::id),
                                     json::field("name", &PlotlineInput::name),
                                     json::field("color", &PlotlineInput::color).omit_absent());
}

constexpr auto json_record(std::type_identity<BookPatch>) {
  return json::record<BookPatch>("BookPatch", json::field("logline", &BookPatch::logline),
                                 json::field("synopsis", &BookPatch::synopsis));
}

}  // namespace zazuv::plot
