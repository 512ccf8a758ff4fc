/*
 * Checks how a single file enters the research folder, and the rules for names and front matter
 * that this rests on. The name and bytes are classified first; add_one_file then takes that class
 * and returns the path of the stored file, which may be an older one with the same bytes. Notes
 * are text and may be rewritten to get an id, while other files keep their bytes.
 */
#include "core/research/research_intake.hpp"

#include <gtest/gtest.h>

#include "core/project/binder_fixture.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/research/front_matter_text.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::research {
namespace {

using testing::BinderProject;
using testing::FaultOp;

std::string add(BinderProject& p, std::string_view name, std::string_view bytes) {
  auto r = add_one_file(p.store(), name, bytes, classify_file(name, bytes));
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message());
  return r.value_or("");
}

std::optional<std::string> id_in(std::string_view text) {
  auto parsed = frontmatter::parse(text);
  return parsed ? parsed->meta.id : std::nullopt;
}

TEST(ResearchIntake, TheSamePdfTwiceIsStoredOnce) {
  BinderProject p;
  const std::string pdf = "%PDF-1.7 a paper";
  // The extension is stored in lower case, the stem as given. The next file has the same bytes, so
  // its own name is not used.
  EXPECT_EQ(add(p, "Paper.PDF", pdf), "research/Paper.pdf");
  EXPECT_EQ(add(p, "copy.pdf", pdf), "research/Paper.pdf");
  // Same size, other bytes: a new file under a free name.
  EXPECT_EQ(add(p, "paper.pdf", "%PDF-1.7 b paper"), "research/paper-2.pdf");
  EXPECT_EQ(p.read("research/paper-2.pdf"), "%PDF-1.7 b paper");
  // The duplicate check found the hash in its cache the second time.
  const int reads = p.fa->calls(FaultOp::ReadRegular) + p.fa->calls(FaultOp::Read);
  EXPECT_EQ(add(p, "again.pdf", pdf), "research/Paper.pdf");
  // Both kinds of read are summed, so an extra one of either kind shows.
  EXPECT_EQ(p.fa->calls(FaultOp::ReadRegular) + p.fa->calls(FaultOp::Read), reads);
}

TEST(ResearchIntake, NotesGetAnIdOfTheirOwn) {
  BinderProject p;
  p.put("manuscript/used.md", "---\nid: taken01\ntitle: Used\n---\nx\n");
  p.rescan();

  const std::string kept = "---\nid: fresh-id_1\ntitle: Mine\n---\nBody\n";
  // An id that nobody else uses stays, and the text is stored byte for byte.
  EXPECT_EQ(p.read(add(p, "kept.md", kept)), kept);

  const std::string clash = "---\ntitle: Clash\nid: taken01\nmood: dark\n---\nBody\n";
  const std::string clash_text = p.read(add(p, "clash.md", clash));
  ASSERT_TRUE(id_in(clash_text));
  EXPECT_NE(*id_in(clash_text), "taken01");
  // Replacing the id leaves the rest of the front matter alone, mood included, and the body too.
  EXPECT_NE(clash_text.find("mood: dark"), std::string::npos);
  EXPECT_TRUE(clash_text.ends_with("---\nBody\n"));

  const std::string no_id = p.read(add(p, "noid.md", "---\ntitle: T\n---\nBody\n"));
  EXPECT_TRUE(id_in(no_id));
  EXPECT_TRUE(no_id.starts_with("---\nid: "));

  // The byte order mark is dropped, or it would end up in the middle of the file, behind the new
  // front matter. The literal works because J is no hex digit; a letter from A to F there would be
  // read as part of the last escape.
  const std::string bare = p.read(add(p, "My   rough\tnotes.txt", "\xEF\xBB\xBFJust text.\n"));
  auto parsed = frontmatter::parse(bare);
  ASSERT_TRUE(parsed && parsed->meta.id);
  EXPECT_EQ(parsed->meta.title, std::optional<std::string>("My rough notes"));
  EXPECT_TRUE(bare.ends_with("---\nJust text.\n"));
  EXPECT_TRUE(p.exists("research/My rough notes.md"));  // a plain-text note is stored as md
}

TEST(ResearchIntake, WalkSkipsHiddenAndUnfinishedFiles) {
  BinderProject p;
  // A project without a research folder gives an empty list, not an error.
  auto none = walk_folder(p.store());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  p.put("research/a.pdf", "%PDF-a");
  p.put("research/.hidden.pdf", "%PDF-h");
  p.put("research/b.pdf.zazuv-tmp", "%PDF-t");
  p.put("research/sub/c.md", "c");
  p.put("research/.git/d.md", "d");
  auto walked = walk_folder(p.store());
  ASSERT_TRUE(walked);
  std::vector<std::string> paths;
  for (const auto& f : *walked) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"research/a.pdf", "research/sub/c.md"}));
}

TEST(ResearchNames, ClassesStemsAndTitles) {
  EXPECT_TRUE(std::holds_alternative<FileText>(classify_file("n.markdown", "x")));
  EXPECT_EQ(std::get<FileRefused>(classify_file("n.md", "\xFF")).reason, SkipReason::unreadable);
  EXPECT_EQ(std::get<FileRefused>(classify_file("n.pdf", "")).reason, SkipReason::empty);
  // The opening bytes have to fit the extension. Pictures are looser: GIF bytes under .PNG pass,
  // and the extension comes from the name, in lower case.
  EXPECT_EQ(std::get<FileRefused>(classify_file("n.pdf", "<html>")).reason, SkipReason::unreadable);
  EXPECT_EQ(std::get<FileRefused>(classify_file("n.png", "not a picture")).reason, SkipReason::unreadable);
  EXPECT_EQ(std::get<FileBytes>(classify_file("n.PNG", "GIF89a....")).ext, "png");
  EXPECT_EQ(std::get<FileRefused>(classify_file("tool.exe", "MZ")).reason, SkipReason::unsupported);
  EXPECT_EQ(file_stem(".profile"), ".profile");
  EXPECT_EQ(file_stem("a.b.c"), "a.b");
  EXPECT_EQ(stored_extension("Notes.TXT"), "md");
  EXPECT_EQ(collapse_spaces_clip("  a \t b\u00A0\u00A0c  ", 200), "a b c");
  // The first 4 characters are "abc ", and the space left at the cut is removed as well.
  EXPECT_EQ(collapse_spaces_clip("abc def", 4), "abc");
}

TEST(ResearchNames, OnlyDocumentsAndMediaOpenExternally) {
  for (std::string_view yes : {"report.docx", "REPORT.DOCX", "research/a/song.flac", "x.Fountain"})
    EXPECT_TRUE(opens_externally(yes)) << yes;
  // The whole ending has to match, without a trailing dot or space. The o in the last name is not
  // the Latin letter; retyping it as one would make a plain docx and fail the test.
  for (std::string_view no : {"tool.exe", "script.bat", "notes.md", "report.docx.", "report.docx ", "docx", "a.dоcx"})
    EXPECT_FALSE(opens_externally(no)) << no;
  EXPECT_TRUE(is_safe_research_path("research/a/b.pdf"));
  for (std::string_view bad : {"research", "research/", "research/../x", "research/./x", "research//x",
                               "research\\x", "c:research/x", "/research/x", "manuscript/x"})
    EXPECT_FALSE(is_safe_research_path(bad)) << bad;
}

TEST(ResearchFrontMatter, ValuesArePlainOnlyWhenTheyReadBack) {
  EXPECT_EQ(render_front_matter({{"id", "abc"}, {"skip", std::nullopt}, {"title", "My Notes"}}),
            "---\nid: abc\ntitle: My Notes\n---\n");
  // Without quotes 123 would read back as a number, true as a boolean, A: B as a mapping and a
  // leading # as a comment, and outer spaces would be lost. Letters outside ASCII need no quotes.
  EXPECT_EQ(yaml_value("123"), "\"123\"");
  EXPECT_EQ(yaml_value("true"), "\"true\"");
  EXPECT_EQ(yaml_value("A: B"), "\"A: B\"");
  EXPECT_EQ(yaml_value(" padded"), "\" padded\"");
  EXPECT_EQ(yaml_value("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(yaml_value(""), "\"\"");
  EXPECT_EQ(yaml_value("# not a comment"), "\"# not a comment\"");
  EXPECT_EQ(yaml_value("Ōsaka trip"), "Ōsaka trip");
}

}  // namespace
}  // namespace zazuv::research
