#pragma once
// The typesetting engine: Typst for Node, run by `node` as a child process
// on our driver script. The bundle goes to the child over its standard
// input; the PDF (or the engine's messages) comes back on its standard
// output. No file is written on the way.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zazuv::pdf {

struct EngineLocation {
  std::filesystem::path node;    // the node program
  std::filesystem::path driver;  // typst/driver.mjs
};

// Where node and the driver are, or an error naming what is missing. node
// is taken from PATH; the driver from a "typst" folder beside the running
// program (or "share/zazuv/typst"), looked for in the program's folder and
// up to three folders above it, which covers the build tree and an
// installed program alike.
Result<EngineLocation> locate_engine();

struct BundleEntry {
  enum class Kind : std::uint8_t { main, file, font };
  Kind kind = Kind::file;
  std::string path;
  std::string_view bytes;  // borrowed: the caller keeps it alive
};

struct EngineAnswer {
  bool ok = false;
  std::string stage;                  // "layout" or "export" when not ok
  std::vector<std::string> errors;    // the engine's messages when not ok
  std::string pdf;                    // when ok
  std::uint32_t pages = 0;
  long peak_rss_kb = 0;               // of the child
};

using EngineCancel = std::shared_ptr<std::atomic<bool>>;

// Runs the engine on the bundle. A set cancel flag ends the child at once
// and answers "the compile was cancelled". A child that ends without a
// well-formed answer is a layout failure with what it printed on stderr.
Result<EngineAnswer> run_engine(const EngineLocation& where, const std::vector<BundleEntry>& bundle,
                                const EngineCancel& cancel);

// The bundle's wire form, as the driver reads it.
std::string encode_bundle(const std::vector<BundleEntry>& bundle);

}  // namespace zazuv::pdf
