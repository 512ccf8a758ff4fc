#pragma once
// A small book for the AI task tests: a manuscript root with a chapter of
// two scenes and one loose scene, and a codex of a character and a lore
// entry.

#include <string>

#include "core/ai/project_view.hpp"

namespace zazuv::testing {

inline ai::ProjectView small_book() {
  ai::ProjectView v;
  v.project_id = "p1";
  v.title = "The Lighthouse";
  v.logline = "A keeper's last winter.";
  v.documents = {
      {"s1", "Arrival", "Tobin Vale steps off the ferry at dusk and looks up at the white tower.", {"c1"}, std::nullopt},
      {"s2", "The Lamp", "Mara lights the lamp. {>>check the date<<}The storm rolls in from the west.", {},
       std::string("Mara lights the lamp.")},
      {"s3", "Morning", "The sea is calm. Tobin counts the gulls on the rocks below.", {"c1"}, std::nullopt},
  };
  v.folders = {
      {"root", "Manuscript", {{true, "ch1"}, {false, "s3"}}, std::nullopt},
      {"ch1", "Chapter One", {{false, "s1"}, {false, "s2"}}, std::nullopt},
  };
  ai::ViewEntry tobin;
  tobin.id = "c1";
  tobin.title = "Tobin Vale";
  tobin.aliases = {"Tobin", "the keeper"};
  tobin.body = "Grey eyes.";
  tobin.summary = "The new keeper.";
  tobin.kind = 0;
  ai::ViewEntry rule;
  rule.id = "l1";
  rule.title = "The Lamp Rule";
  rule.body = "The lamp is never left dark.";
  rule.kind = ai::kKindLore;
  v.entries = {tobin, rule};
  v.known_ids = {"root", "ch1", "s1", "s2", "s3", "c1", "l1"};
  v.view_complete = true;
  return v;
}

}  // namespace zazuv::testing
