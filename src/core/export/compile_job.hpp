#pragma once
// The compile job: the export document built from the compile input, the
// preset's writer run, and the output written atomically beside any extra
// files, with progress reports on the way.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "base/json/record.hpp"
#include "core/export/compile_config.hpp"
#include "core/export/compile_input.hpp"
#include "core/export/export_book.hpp"
#include "core/project/records/job_stage.hpp"

namespace zazuv {

using CompileProgress = JobProgress;

struct CompileWarning {
  struct FontMissing {
    std::string font;
    bool operator==(const FontMissing&) const = default;
  };
  struct ImagesSkipped {
    std::uint32_t count = 0;
    bool operator==(const ImagesSkipped&) const = default;
  };
  struct CommentsSkipped {
    std::uint32_t count = 0;
    bool operator==(const CommentsSkipped&) const = default;
  };
  std::variant<FontMissing, ImagesSkipped, CommentsSkipped> value;
  bool operator==(const CompileWarning&) const = default;
};

constexpr auto json_record(std::type_identity<CompileWarning::FontMissing>) {
  return json::record<CompileWarning::FontMissing>("CompileWarning::FontMissing",
                                                   json::field("font", &CompileWarning::FontMissing::font));
}
constexpr auto json_record(std::type_identity<CompileWarning::ImagesSkipped>) {
  return json::record<CompileWarning::ImagesSkipped>("CompileWarning::ImagesSkipped",
                                                     json::field("count", &CompileWarning::ImagesSkipped::count));
}
constexpr auto json_record(std::type_identity<CompileWarning::CommentsSkipped>) {
  return json::record<CompileWarning::CommentsSkipped>("CompileWarning::CommentsSkipped",
                                                       json::field("count", &CompileWarning::CommentsSkipped::count));
}
constexpr auto json_tagged(std::type_identity<CompileWarning>) {
  return json::tagged<CompileWarning>("CompileWarning", &CompileWarning::value, "font_missing", "images_skipped",
                                      "comments_skipped");
}

struct CompileResult {
  std::string path;
  CompileFormat format = CompileFormat::md;
  std::uint32_t bytes = 0;
  std::uint32_t docs = 0;
  std::uint32_t excluded = 0;
  std::optional<std::uint32_t> pages;
  std::vector<CompileWarning> warnings;
  std::uint32_t files = 0;
  std::uint32_t ms = 0;
  bool operator==(const CompileResult&) const = default;
};

constexpr auto json_record(std::type_identity<CompileResult>) {
  using R = CompileResult;
  return json::record<R>("CompileResult", json::field("path", &R::path), json::field("format", &R::format),
                         json::field("bytes", &R::bytes), json::field("docs", &R::docs),
                         json::field("excluded", &R::excluded), json::field("pages", &R::pages),
                         json::field("warnings", &R::warnings), json::field("files", &R::files),
                         json::field("ms", &R::ms));
}

namespace export_ {

// Receives the job's progress; the job number is filled in by the sink's
// owner.
using ProgressSink = std::function<void(JobStage stage, std::uint32_t done, std::uint32_t total)>;

// Set from another thread to stop a compile before it writes anything.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ExtraFile {
  std::string path;  // relative to the target's folder, "/" between parts
  std::string bytes;
};

struct WriterOutput {
  std::string main;
  std::vector<ExtraFile> extra;
  std::vector<CompileWarning> warnings;
  std::optional<std::uint32_t> pages;
};

// The writer of the preset's format; a PDF compile ends its engine when
// `cancel` is set.
Result<WriterOutput> write_format(const ExportBook& book, const CompilePreset& preset, std::string_view timestamp,
                                  std::string_view stem, const CancelFlag& cancel = nullptr);

Result<CompileResult> run_compile(const CompileInput& input, const CompilePreset& preset,
                                  const std::filesystem::path& target, const FileAccess& fs,
                                  const ProgressSink& progress, const CancelFlag& cancel = nullptr);

// Through a ".zazuv-tmp" sibling renamed over the target.
Result<void> write_output_file(const FileAccess& fs, const std::filesystem::path& path, std::string_view bytes);

std::string images_dir_name(std::string_view stem);

// Each "." part dropped, each ".." removing the part before it (kept when
// there is none), without touching the disk.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

}  // namespace export_
}  // namespace zazuv
