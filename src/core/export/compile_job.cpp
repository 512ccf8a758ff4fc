/*
 * Runs a compile from the project's documents to finished files on disk. `run_compile` checks that
 * there is something to compile and a folder to hold it, builds the book, collects its pictures
 * and has `write_format` produce the whole output in memory. Only then does it touch the disk,
 * extra files first and the main file last, each through a temporary file and a rename. Cancelling
 * is looked at before that point, and a failure after it rolls back the files and folders recorded
 * so far.
 */
#include "core/export/compile_job.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include "base/unicode.hpp"
#include "core/export/build_book.hpp"
#include "core/export/docx_writer.hpp"
#include "core/export/epub_writer.hpp"
#include "core/export/html_writer.hpp"
#include "core/export/md_writer.hpp"
#include "core/export/pdf/pdf_writer.hpp"
#include "core/export/pictures.hpp"

namespace zazuv::export_ {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Saturates instead of wrapping: a size of 4,294,967,296 is reported as 4,294,967,295, not as 0.
std::uint32_t clamp32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

std::string utc_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // `gmtime_r` fills the caller's own `tm`, so threads don't share a static buffer as they would
  // with `gmtime`.
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The stem of "novel.md" is "novel", which makes the picture folder "novel-images". That name also
// ends up in the Markdown text, hence the fallback to "book" for a stem that is not valid UTF-8.
std::string output_stem(const fs::path& target) {
  std::string stem = target.stem().string();
  if (stem.empty() || !unicode::is_valid_utf8(stem)) return "book";
  return stem;
}

// An empty flag means the compile can't be cancelled. Relaxed order is enough because no other
// data is read on the strength of the flag.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

CoreError cancelled_error() { return CoreError::Invalid("the compile was cancelled"); }

}  // namespace

std::string images_dir_name(std::string_view stem) { return fmt::format("{}-images", stem); }

// Works on the text of the path alone and doesn't look at the disk, so symbolic links are not
// resolved. For "a/./b/../../../c" the first two ".." remove "b" and "a", the third has nothing
// left to remove and is kept: "../c".
fs::path normalize_lexically(const fs::path& path) {
  std::vector<fs::path> parts;
  fs::path root = path.root_path();
  for (const fs::path& part : path.relative_path()) {
    if (part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = root;
  for (const fs::path& p : parts) out /= p;
  return out;
}

// Touches no file: the main output and the pictures come back as bytes, so an error or a cancel
// here leaves the disk as it was.
Result<WriterOutput> write_format(const ExportBook& book, const CompilePreset& preset, std::string_view timestamp,
                                  std::string_view stem, const CancelFlag& cancel) {
  WriterOutput out;
  if (book.images_skipped != 0) out.warnings.push_back({CompileWarning::ImagesSkipped{book.images_skipped}});
  if (preset.format == CompileFormat::docx)
    if (std::uint32_t n = count_note_comments(book); n != 0)
      out.warnings.push_back({CompileWarning::CommentsSkipped{n}});
  switch (preset.format) {
    case CompileFormat::md: {
      std::string dir = images_dir_name(stem);
      out.main = md::write_book(book, dir);
      // Just Markdown keeps its pictures as separate files. The folder in these paths must be the
      // `dir` given to `write_book`, or the links in the text would miss them.
      for (const auto& [asset, img] : book.image_table) out.extra.push_back({dir + "/" + img.file, img.bytes});
      break;
    }
    case CompileFormat::html:
      out.main = html::write_book(book, preset);
      break;
    case CompileFormat::docx:
      out.main = TRY(docx::write_book(book, preset));
      break;
    case CompileFormat::epub:
      out.main = TRY(epub::write_epub(book, preset, timestamp));
      break;
    case CompileFormat::pdf: {
      pdf::PdfOutput written = TRY(pdf::write_pdf(book, preset, pdf::embedded_fonts(), cancel));
      out.main = std::move(written.bytes);
      out.pages = written.pages;
      for (std::string& font : written.missing_fonts)
        out.warnings.push_back({CompileWarning::FontMissing{std::move(font)}});
      break;
    }
  }
  return out;
}

// The bytes go to a temporary file that then takes the place of `path`, so a failed write leaves
// an existing file there intact.
Result<void> write_output_file(const FileAccess& fs, const fs::path& path, std::string_view bytes) {
  auto [tmp, written] = file_access::write_temp(path, [&](const fs::path& p) { return fs.write_fresh(p, bytes); });
  if (!written) return fail(error::io_at_path(tmp.string(), written.error()));
  Result<void> moved = fs.rename_with_retry(tmp, path);
  if (!moved) {
    (void)fs.remove_file(tmp);
    // A busy target gets a message with the path the user chose; other rename errors are passed on
    // unchanged.
    if (moved.error().kind() == CoreError::Kind::Busy)
      return fail(CoreError::Io(path.string(), IoError::other("the file is held by another program")));
    return moved;
  }
  return {};
}

Result<CompileResult> run_compile(const CompileInput& input, const CompilePreset& preset, const fs::path& target,
                                  const FileAccess& fs, const ProgressSink& progress, const CancelFlag& cancel) {
  const auto started = Clock::now();
  const std::uint32_t total = static_cast<std::uint32_t>(collect_leaf_units(input.entries).size());
  if (total == 0) return fail(CoreError::Invalid("nothing to compile"));
  // The folder must be there before any work: the compile never makes it,
  // and a missing one would otherwise fail after the typesetting, naming
  // the temporary file.
  if (const fs::path folder = target.parent_path(); !folder.empty()) {
    // Three cases are refused: the lookup itself fails, nothing is there, or what is there is not
    // a folder. A target without a parent, such as "book.pdf", skips the check.
    auto info = fs.entry_info(folder);
    if (!info) return fail(error::io_at_path(folder.string(), info.error()));
    if (!*info) return fail(CoreError::Io(folder.string(), IoError::from_errno(ENOENT)));
    if (!(*info)->is_dir) return fail(CoreError::Io(folder.string(), IoError::from_errno(ENOTDIR)));
  }

  auto report = [&](JobStage stage, std::uint32_t done) {
    if (progress) progress(stage, done, total);
  };
  // The PDF engine loads while the book is read; it gets its fonts and the
  // book from the writer.
  if (preset.format == CompileFormat::pdf)
    if (auto engine = pdf::locate_engine()) pdf::EngineSession::shared().warm(*engine);
  Clock::time_point last_sent{};
  ExportBook book = build_book(input, preset.front_matter, [&](std::uint32_t done, std::uint32_t all) {
    auto now = Clock::now();
    // The first and last counts get through, the rest at most once every 50 ms, so a book of many
    // short documents doesn't flood the sink.
    if (done == 0 || done == all || now - last_sent >= std::chrono::milliseconds(50)) {
      last_sent = now;
      report(JobStage::reading, done);
    }
  });
  if (cancelled(cancel)) return fail(cancelled_error());
  collect_pictures(book, fs, input.root);
  report(JobStage::writing, total);

  const std::string stem = output_stem(target);
  WriterOutput out = TRY(write_format(book, preset, utc_timestamp(), stem, cancel));
  // The last look at the flag. Nothing has been written yet, so no clean-up is needed; from here
  // on the compile runs to its end or fails.
  if (cancelled(cancel)) return fail(cancelled_error());

  // Only what this compile made is removed again on failure: a picture of an
  // earlier compile with the same name was replaced, not made, and stays.
  std::vector<fs::path> made_files;
  std::vector<fs::path> made_dirs;
  // Files go first, then folders from the innermost out, so that a folder has been emptied of this
  // compile's files before its own turn.
  auto roll_back = [&] {
    for (const fs::path& f : made_files) (void)fs.remove_file(f);
    for (auto it = made_dirs.rbegin(); it != made_dirs.rend(); ++it) (void)fs.remove_dir(*it);
  };
  const fs::path folder = target.parent_path();
  for (const ExtraFile& extra : out.extra) {
    fs::path p = folder / fs::path(extra.path);
    // Folders that do not exist yet are remembered from the outermost in.
    std::vector<fs::path> missing;
    // For a target "out/novel.md" and a picture in "novel-images" this checks "out/novel-images"
    // and stops at "out", which was verified earlier.
    for (fs::path d = p.parent_path(); !d.empty() && d != folder; d = d.parent_path()) {
      auto info = fs.entry_info(d);
      if (info && *info) break;
      missing.push_back(d);
      // A root is its own parent; without this the walk would not end there.
      if (d == d.parent_path()) break;
    }
    if (!missing.empty()) {
      if (auto made = fs.create_dir_all(p.parent_path()); !made) {
        roll_back();
        return fail(error::io_at_path(p.parent_path().string(), made.error()));
      }
      // `missing` was gathered from the innermost out, so it is appended in reverse to keep the
      // outermost first, as `roll_back` expects.
      made_dirs.insert(made_dirs.end(), missing.rbegin(), missing.rend());
    }
    auto existed = fs.entry_info(p);
    // Must be asked before the write. A failed lookup counts as not fresh, so a file that may have
    // been there before is not deleted on failure.
    bool fresh = existed && !*existed;
    if (auto w = write_output_file(fs, p, extra.bytes); !w) {
      roll_back();
      return fail(w.error());
    }
    if (fresh) made_files.push_back(p);
  }
  // Written last, so that a new main file doesn't appear before the pictures it refers to are in
  // place.
  if (auto w = write_output_file(fs, target, out.main); !w) {
    roll_back();
    return fail(w.error());
  }
  report(JobStage::done, total);

  CompileResult r;
  r.path = target.string();
  r.format = preset.format;
  // Counts the main file alone, while `files` below includes the extra ones: three pictures and
  // the text make 4.
  r.bytes = clamp32(out.main.size());
  r.docs = book.docs;
  r.excluded = book.excluded;
  r.pages = out.pages;
  r.warnings = std::move(out.warnings);
  r.files = clamp32(out.extra.size() + 1);
  r.ms = clamp32(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()));
  return r;
}

}  // namespace zazuv::export_
