// Arbitrary bytes as a Scrivener project file: written into a scratch
// project folder and read by the Scrivener reader, which must answer a batch
// or an error, never crash, and never name a picture or research file
// outside what it read.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/fs/disk_file_access.hpp"
#include "core/import/scrivener_import.hpp"

using namespace zazuv;

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("zazuv-fuzz-scrivx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p / "Files/Data/A");
    std::ofstream(p / "Files/Data/A/content.rtf") << "{\\rtf1 a {\\b b}\\par c}";
    return p;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)import::parse_scrivx_text(bytes);
  const auto file = scratch() / "p.scrivx";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  DiskFileAccess fs;
  auto batch = import::read_scrivener(fs, scratch(), file, nullptr);
  if (batch && (!batch->labels || !batch->statuses)) std::abort();
  return 0;
}
