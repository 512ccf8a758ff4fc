/*
 * Turns an ImportReport into Markdown in one of two languages. The words sit in constant tables or
 * as literal pairs in the code, and pick chooses between them by the language tag. report_text
 * writes the counts first, then groups the issues by kind under issue_heading and replaces feature
 * codes through feature_label. It writes no file itself: the text goes back to the caller.
 */
#include "core/import/import_report.hpp"

#include <array>
#include <fmt/format.h>

#include "core/import/import_batch.hpp"

namespace zazuv::import {

namespace {

struct Words {
  std::string_view en;
  std::string_view id;
};

// Indexed by the value of ImportIssueKind, so the rows must keep the enumerators' order; two
// swapped rows would still compile and put issues under the wrong heading.
constexpr std::array<Words, kImportIssueKinds> kHeadings = {{
    {"Files not imported", "File yang nggak diimpor"},
    {"Files that couldn't be read", "File yang nggak bisa dibaca"},
    {"Text read only in part", "Teks yang hanya terbaca sebagian"},
    {"Text in another encoding (converted)", "Teks dengan pengodean lain (sudah dikonversi)"},
    {"Images not found", "Gambar yang nggak ditemukan"},
    {"Images Zazuv can't use", "Gambar yang nggak bisa dipakai Zazuv"},
    {"Files too large to import", "File yang terlalu besar untuk diimpor"},
    {"Texts with sub-documents (now a folder and a scene)", "Teks dengan subdokumen (sekarang jadi folder dan adegan)"},
    {"Wiki links kept as text", "Link wiki yang dibiarkan sebagai teks"},
    {"Links to documents that didn't come across", "Link ke dokumen yang nggak ikut terbawa"},
    {"Scrivener features Zazuv doesn't carry over", "Fitur Scrivener yang nggak dibawa Zazuv"},
}};

struct Feature {
  std::string_view code;
  Words label;
};

// A code absent here has no label, and the report then prints the code itself.
constexpr std::array<Feature, 5> kFeatures = {{
    {"custom_metadata", {"Custom metadata", "Metadata khusus"}},
    {"project_targets", {"Project targets", "Target proyek"}},
    {"collections", {"Collections", "Koleksi"}},
    {"snapshots", {"Snapshots", "Snapshot"}},
    {"bookmarks", {"Bookmarks", "Bookmark"}},
}};

std::string_view pick(std::string_view lang, Words w) { return is_indonesian(lang) ? w.id : w.en; }

}  // namespace

void push_issue(ImportBatch& batch, ImportIssueKind kind, std::string_view item, std::optional<std::string> detail) {
  batch.issues.push_back(ImportIssue{kind, std::string(item), std::move(detail)});
}

bool is_indonesian(std::string_view lang) { return lang == "id"; }

// The index isn't checked, so kind must be one of the named enumerators.
std::string_view issue_heading(std::string_view lang, ImportIssueKind kind) {
  return pick(lang, kHeadings[static_cast<std::size_t>(kind)]);
}

std::optional<std::string_view> feature_label(std::string_view lang, std::string_view code) {
  for (const Feature& f : kFeatures)
    if (f.code == code) return pick(lang, f.label);
  return std::nullopt;
}

std::string count_phrase(std::string_view lang, std::uint32_t count, std::string_view one, std::string_view other,
                         std::string_view indonesian) {
  // English takes the singular for exactly 1, so 0 gives "0 scenes" and 1 gives "1 scene";
  // Indonesian uses one form whatever the count.
  const std::string_view noun = is_indonesian(lang) ? indonesian : count == 1 ? one : other;
  return fmt::format("{} {}", count, noun);
}

std::string report_text(const ImportReport& report, std::string_view lang) {
  auto say = [&](std::string_view en, std::string_view id) { return pick(lang, {en, id}); };
  std::string out;
  out += fmt::format("# {}\n\n", say("Import report", "Laporan impor"));
  const std::string_view kind = report.kind == ImportKind::scrivener ? say("Scrivener 3 project", "Proyek Scrivener 3")
                                                                     : say("Markdown folder", "Folder Markdown");
  out += fmt::format("- {}: {} ({})\n", say("Imported from", "Diimpor dari"), report.source, kind);
  out += fmt::format("- {}: {}\n\n", say("New project", "Proyek baru"), report.title);
  out += fmt::format("## {}\n\n", say("What came across", "Yang terbawa"));
  out += "- " + count_phrase(lang, report.docs, "scene", "scenes", "adegan") + "\n";
  out += "- " + count_phrase(lang, report.folders, "folder", "folders", "folder") + "\n";
  out += "- " + count_phrase(lang, report.images, "image", "images", "gambar") + "\n";
  out += "- " + count_phrase(lang, report.trashed, "in the trash", "in the trash", "di Sampah") + "\n";
  out += "- " + count_phrase(lang, report.research_files, "research file", "research files", "file riset") + "\n";
  out += fmt::format("\n## {}\n\n", say("What needs a look", "Yang perlu diperiksa"));
  if (report.issues.empty()) {
    out += say("Everything came across.", "Semuanya terbawa utuh.");
    out += "\n";
    return out;
  }
  // Walking the kinds outside and the issues inside groups the list without sorting it; within a
  // kind the issues keep the order they were recorded in.
  for (std::size_t k = 0; k < kImportIssueKinds; ++k) {
    const auto kind_k = static_cast<ImportIssueKind>(k);
    // The heading shows the full number, so the issues are counted before the first is printed.
    std::size_t count = 0;
    for (const ImportIssue& issue : report.issues) count += issue.kind == kind_k;
    if (count == 0) continue;
    out += fmt::format("### {} ({})\n\n", issue_heading(lang, kind_k), count);
    std::size_t listed = 0;
    for (const ImportIssue& issue : report.issues) {
      if (issue.kind != kind_k) continue;
      // Compares before it increments: the 50th issue is still printed and the 51st ends the loop.
      if (listed++ == kListedIssues) break;
      std::string_view item = issue.item;
      if (kind_k == ImportIssueKind::unsupported) {
        if (auto label = feature_label(lang, item)) item = *label;
      }
      out += "- ";
      out += item;
      if (issue.detail) {
        out += ": ";
        out += *issue.detail;
      }
      out += "\n";
    }
    if (count > kListedIssues) {
      // With 53 issues of a kind, 50 are listed and this line says "and 3 more". The format is
      // picked at run time, hence fmt::runtime, so a wrong placeholder in either language would
      // show only when the line is written.
      out += "- " + fmt::format(fmt::runtime(std::string(say("and {} more", "dan {} lainnya"))), count - kListedIssues) +
             "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace zazuv::import
