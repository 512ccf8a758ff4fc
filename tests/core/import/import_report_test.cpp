/*
 * Pins the text of the import report by comparing report_text with expected strings in English and
 * Indonesian, so a change in wording, blank lines or section order fails here. The report tests
 * start from one shared sample, change a few of its fields or issues and render it again. The last
 * test checks the small phrase helpers on their own, without a report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/import/import_report.hpp"

using namespace zazuv;
using namespace zazuv::import;

namespace {

// The encoding issue is recorded before the skipped one, the reverse of the order in which the
// report prints their sections, so the whole-text tests also cover the grouping by kind.
ImportReport example() {
  ImportReport r;
  r.kind = ImportKind::markdown;
  r.source = "D:\\Notes\\Novel";
  r.title = "Novel";
  r.docs = 12;
  r.folders = 3;
  r.images = 1;
  r.issues = {{ImportIssueKind::encoding, "Part 1/old.md", "Windows-1252"},
              {ImportIssueKind::skipped, "Part 1/cover.pdf", "pdf"}};
  return r;
}

}  // namespace

TEST(ImportReport, EnglishLineForLine) {
  EXPECT_EQ(report_text(example(), "en"),
            "# Import report\n"
            "\n"
            "- Imported from: D:\\Notes\\Novel (Markdown folder)\n"
            "- New project: Novel\n"
            "\n"
            "## What came across\n"
            "\n"
            "- 12 scenes\n"
            "- 3 folders\n"
            "- 1 image\n"
            "- 0 in the trash\n"
            "- 0 research files\n"
            "\n"
            "## What needs a look\n"
            "\n"
            "### Files not imported (1)\n"
            "\n"
            "- Part 1/cover.pdf: pdf\n"
            "\n"
            "### Text in another encoding (converted) (1)\n"
            "\n"
            "- Part 1/old.md: Windows-1252\n"
            "\n");
}

TEST(ImportReport, IndonesianLineForLine) {
  ImportReport r = example();
  r.kind = ImportKind::scrivener;
  r.docs = 1;
  r.images = 0;
  r.research_files = 2;
  // An unsupported issue carries a feature code in place of a path: snapshots is printed under its
  // label, while a code without a label, such as other_code, is printed as it stands.
  r.issues.push_back({ImportIssueKind::unsupported, "snapshots", std::nullopt});
  r.issues.push_back({ImportIssueKind::unsupported, "other_code", std::nullopt});
  // An empty detail is not the same as none: this prints "- README: " with the colon and a
  // trailing blank, where std::nullopt leaves the name alone.
  r.issues.push_back({ImportIssueKind::skipped, "README", ""});
  EXPECT_EQ(report_text(r, "id"),
            "# Laporan impor\n"
            "\n"
            "- Diimpor dari: D:\\Notes\\Novel (Proyek Scrivener 3)\n"
            "- Proyek baru: Novel\n"
            "\n"
            "## Yang terbawa\n"
            "\n"
            "- 1 adegan\n"
            "- 3 folder\n"
            "- 0 gambar\n"
            "- 0 di Sampah\n"
            "- 2 file riset\n"
            "\n"
            "## Yang perlu diperiksa\n"
            "\n"
            "### File yang nggak diimpor (2)\n"
            "\n"
            "- Part 1/cover.pdf: pdf\n"
            "- README: \n"
            "\n"
            "### Teks dengan pengodean lain (sudah dikonversi) (1)\n"
            "\n"
            "- Part 1/old.md: Windows-1252\n"
            "\n"
            "### Fitur Scrivener yang nggak dibawa Zazuv (2)\n"
            "\n"
            "- Snapshot\n"
            "- other_code\n"
            "\n");
}

TEST(ImportReport, WithoutIssuesEndsWithTheSentence) {
  ImportReport r = example();
  r.issues.clear();
  // English is the fallback for an empty or unknown language, and the match is case-sensitive: ID
  // gets the English text, id the Indonesian.
  for (const char* lang : {"en", "ID", "", "fr"}) {
    const std::string text = report_text(r, lang);
    EXPECT_TRUE(text.ends_with("## What needs a look\n\nEverything came across.\n")) << lang;
  }
  EXPECT_TRUE(report_text(r, "id").ends_with("## Yang perlu diperiksa\n\nSemuanya terbawa utuh.\n"));
}

TEST(ImportReport, ListsFiftyIssuesOfAKindThenTheRest) {
  ImportReport r = example();
  r.issues.clear();
  // With 53 issues of one kind the heading still counts 53, the lines stop at doc50.md, and the
  // remainder is 53 - 50 = 3.
  for (int i = 1; i <= 53; ++i) r.issues.push_back({ImportIssueKind::wiki_links, "doc" + std::to_string(i) + ".md", "1"});
  r.issues.push_back({ImportIssueKind::skipped, "a.pdf", std::nullopt});
  const std::string en = report_text(r, "en");
  EXPECT_NE(en.find("### Wiki links kept as text (53)\n\n- doc1.md: 1\n"), std::string::npos);
  EXPECT_NE(en.find("- doc50.md: 1\n- and 3 more\n\n"), std::string::npos);
  EXPECT_EQ(en.find("doc51.md"), std::string::npos);
  // Sections follow the kind order, not the recording order.
  EXPECT_LT(en.find("### Files not imported (1)\n\n- a.pdf\n\n"), en.find("### Wiki links"));
  EXPECT_NE(report_text(r, "id").find("- dan 3 lainnya\n"), std::string::npos);
}

TEST(ImportReport, CountPhrases) {
  // Zero takes the English plural and 1 the singular; the Indonesian noun has a single form, so 12
  // gives "12 adegan".
  EXPECT_EQ(count_phrase("en", 0, "image", "images", "gambar"), "0 images");
  EXPECT_EQ(count_phrase("en", 1, "image", "images", "gambar"), "1 image");
  EXPECT_EQ(count_phrase("id", 12, "scene", "scenes", "adegan"), "12 adegan");
  EXPECT_EQ(feature_label("en", "snapshots"), "Snapshots");
  EXPECT_EQ(feature_label("id", "custom_metadata"), "Metadata khusus");
  EXPECT_EQ(feature_label("en", "other"), std::nullopt);
}
