#pragma once
// A project for the timeline tests: documents put in place before it is
// opened, the codex mention index installed, and the events it sends
// collected.

#include <string>
#include <string_view>
#include <vector>

#include "core/codex/mention_index.hpp"
#include "core/project/doc_fixture.hpp"

namespace zazuv::testing {

class TimelineProject : public DocProject {
 protected:
  void open(std::initializer_list<std::pair<std::string_view, std::string_view>> docs = {}) {
    open_with(docs);
    codex::install_mention_index(store());
    codex::rebuild_mention_index(store(), false);
    auto sink = std::make_shared<const std::function<void(const ProjectEvent&)>>(
        [this](const ProjectEvent& e) { sent.push_back(e.kind); });
    std::lock_guard lock(handle->sink_mutex);
    handle->sink = sink;
  }
  void put(std::string_view rel, std::string_view text) { put_file(root() / rel, text); }
  std::vector<ProjectEvent::Kind> sent;
};

}  // namespace zazuv::testing
