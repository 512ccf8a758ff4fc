// Arbitrary text through the readers of the update and crash files: an
// update.json that reads writes back to a text that reads the same; a
// release document either gives an offer with a parsed version and URL or a
// refusal; the crash-log excerpt keeps to its cap and to whole lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/report/crash_log.hpp"
#include "core/update/update_records.hpp"
#include "core/update/update_source.hpp"

using namespace zazuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto file = update::read_update_file(text)) {
    const std::string written = update::write_update_file(*file);
    auto again = update::read_update_file(written);
    if (!again || update::write_update_file(*again) != written) std::abort();
  }
  if (auto offer = update::parse_release_document(text)) {
    if (offer->url.empty() || update::to_text(offer->version) != offer->version_text) std::abort();
  }
  if (auto lines = report::recent_crash_lines(text)) {
    if (lines->empty() || lines->size() > report::kCrashExcerptCap || lines->back() == '\n') std::abort();
  }
  return 0;
}
