#pragma once
// A folder holding only zazuv.yaml, with a store over it behind a
// fault-injecting file layer, for the tests of the project-file setters.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/project/project_file/project_config.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

struct ProjectFileDir {
  TempDir dir;
  std::shared_ptr<FaultFileAccess> fa = std::make_shared<FaultFileAccess>();
  ProjectStore store;

  // The text must read as a project file.
  explicit ProjectFileDir(std::string_view text) {
    put_file(dir / "zazuv.yaml", text);
    store.files = project::new_files(dir.path(), fa);
    store.config = *format::parse_project_config(text);
  }
  std::string on_disk() const {
    std::ifstream in(dir / "zazuv.yaml", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

}  // namespace zazuv::testing
