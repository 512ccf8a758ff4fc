/*
 * Tests how compile settings are read from project file text, validated, written back into that
 * text and turned into JSON. The reading tests parse YAML through a shared helper that also
 * captures stderr, because unusable values show up only as warnings there. The writing tests
 * compare the resulting text with the original, so comments, unknown keys, line endings and
 * neighbouring keys count as part of the result. Presets are picked by position throughout, so the
 * tests depend on the default order md, html, docx, epub, pdf.
 */
#include <gtest/gtest.h>

#include "base/json/record.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/config_yaml.hpp"

namespace zazuv::export_ {
namespace {

// Ends in a newline and has neither an author nor a compile key, so each test can append its own
// block directly.
const std::string kHead = "format: 1\nid: pbook001\ntitle: Book\nlang: en\n";
// The four other formats at their defaults, one line each.
const std::string kOthers =
    "  md: {paragraphs: spaced}  # plain\n  html: {}\n"
    "  docx: {page: a4, font: Times New Roman, running_heads: true, page_numbers: true}\n  epub: {}\n";

// A parse failure is recorded but does not end the test: the caller goes on with an empty config.
// The streamed message is evaluated only when the check fails, so error() is not touched on
// success.
ProjectConfig parsed(const std::string& text) {
  auto c = project::parse_project_file(text);
  EXPECT_TRUE(c) << c.error().message();
  return c.value_or(ProjectConfig{});
}

CompileConfig read_with_warnings(const std::string& text, std::string& warnings) {
  // Parsing comes before the capture starts, so anything it prints to stderr stays out of the
  // warnings compared by the tests.
  ProjectConfig c = parsed(text);
  ::testing::internal::CaptureStderr();
  CompileConfig out = read_compile_config(c);
  warnings = ::testing::internal::GetCapturedStderr();
  return out;
}

TEST(CompileConfigRead, DefaultsWithoutCompileKey) {
  std::string w;
  CompileConfig c = read_with_warnings(kHead, w);
  EXPECT_EQ(w, "");
  // An assertion rather than an expectation, because the lines below index up to presets[4] and
  // would run past the end of a shorter list.
  ASSERT_EQ(c.presets.size(), 5u);
  EXPECT_EQ(c.presets[0].paragraphs, CompileParagraphs::spaced);
  EXPECT_EQ(c.presets[2].page, PageSize::a4);
  EXPECT_EQ(c.presets[2].font, "Times New Roman");
  EXPECT_TRUE(c.presets[2].running_heads && c.presets[2].page_numbers);
  EXPECT_TRUE(c.presets[4].running_heads && c.presets[4].page_numbers);
  EXPECT_EQ(c.presets[1], default_preset(CompileFormat::html));
  EXPECT_EQ(c.presets[3].font, "Libertinus Serif");
  EXPECT_FALSE(c.last);
  EXPECT_FALSE(c.author);
}

// Each unusable value costs only itself: one exact warning line, and the presets still equal the
// defaults. The last case must stay silent, since a null `last` means none and the unknown key
// `zoom` is ignored on reading.
TEST(CompileConfigRead, UnusableValuesWarnAndFallBack) {
  struct Case {
    std::string yaml;
    std::string warning;
  } cases[] = {
      {"compile: 3\n", "[zazuv] zazuv.yaml: `compile:` is not a mapping, using the defaults\n"},
      {"compile:\n  pdf: plain\n", "[zazuv] zazuv.yaml: compile pdf is not a mapping, using the default\n"},
      {"compile:\n  pdf: {page: a3}\n", "[zazuv] zazuv.yaml: compile pdf page `a3` is not valid, using the default\n"},
      {"compile:\n  last: odt\n", "[zazuv] zazuv.yaml: compile last `odt` is unknown\n"},
      {"compile:\n  last: null\n  md: {zoom: 2}\n", ""},
  };
  for (const Case& c : cases) {
    std::string w;
    CompileConfig cfg = read_with_warnings(kHead + c.yaml, w);
    EXPECT_EQ(w, c.warning) << c.yaml;
    EXPECT_EQ(cfg.presets, default_presets()) << c.yaml;
    EXPECT_FALSE(cfg.last);
  }
}

// Text values are trimmed and inner whitespace is collapsed: the quoted author spanning two lines
// becomes "Ann Lee", the id ' f1 ' becomes "f1" and the font '  Gentium ' becomes "Gentium".
TEST(CompileConfigRead, ValuesAndAuthor) {
  std::string w;
  CompileConfig c = read_with_warnings(
      kHead + "author: \"  Ann \n  Lee \"\ncompile:\n  last: epub\n  epub:\n    scope: {kind: folder, id: ' f1 '}\n"
              "    font: '  Gentium '\n    comments: keep\n    suggestions: marked\n",
      w);
  EXPECT_EQ(w, "");
  EXPECT_EQ(c.author, "Ann Lee");
  EXPECT_EQ(c.last, CompileFormat::epub);
  EXPECT_EQ(c.presets[3].scope, (CompileScope{CompileScope::Folder{"f1"}}));
  EXPECT_EQ(c.presets[3].font, "Gentium");
  EXPECT_EQ(c.presets[3].comments, CompileComments::keep);
  EXPECT_EQ(c.presets[3].suggestions, CompileSuggestions::marked);
}

// Numbers stored where a text is read come out as every other reader of
// the project file writes them: the shortest decimal, never an exponent.
TEST(CompileConfigRead, NumbersReadAsTextInTheirShortestDecimal) {
  std::string w;
  CompileConfig c = read_with_warnings(
      kHead + "author: 1.0e+21\ncompile:\n  epub:\n    scope: {kind: collection, id: 2.50}\n", w);
  EXPECT_EQ(w, "");
  EXPECT_EQ(c.author, "1000000000000000000000");
  EXPECT_EQ(c.presets[3].scope, (CompileScope{CompileScope::Collection{"2.5"}}));
}

// Validation wants one preset for each format, an id in a collection scope and a font that is not
// blank. Each config below breaks one of these and is matched by its exact message.
TEST(CompileConfigValidate, Failures) {
  CompileConfig two{std::nullopt, std::nullopt, default_presets()};
  two.presets.push_back(default_preset(CompileFormat::docx));
  EXPECT_EQ(validate_compile_config(two).error().message(), "invalid request: exactly one docx preset is needed");
  CompileConfig four{std::nullopt, std::nullopt, default_presets()};
  // Erasing index 1 removes html and shifts the rest down, so index 2 is then epub. Two formats
  // are missing, and the error names html, the earlier one.
  four.presets.erase(four.presets.begin() + 1);
  four.presets.erase(four.presets.begin() + 2);
  EXPECT_EQ(validate_compile_config(four).error().message(), "invalid request: exactly one html preset is needed");
  CompileConfig blank{std::nullopt, std::nullopt, default_presets()};
  blank.presets[1].scope = {CompileScope::Collection{"  "}};
  EXPECT_EQ(validate_compile_config(blank).error().message(), "invalid request: the scope has no id");
  // The scope is repaired first; otherwise its error would be reported again instead of the one
  // for the font.
  blank.presets[1].scope = {};
  blank.presets[4].font = " ";
  EXPECT_EQ(validate_compile_config(blank).error().message(), "invalid request: the font is blank");
}

// Validation returns a normalised copy: presets given from pdf to md come back in default order,
// and " A  B " becomes "A B".
TEST(CompileConfigValidate, OrdersPresetsAndCollapsesAuthor) {
  CompileConfig c{" A  B ", CompileFormat::md, default_presets()};
  std::reverse(c.presets.begin(), c.presets.end());
  auto v = validate_compile_config(c);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->presets, default_presets());
  EXPECT_EQ(v->author, "A B");
}

// The defaults with one difference, the pdf page size, so a writing test can tell the edited line
// from those that must stay untouched.
CompileConfig changed_pdf() {
  CompileConfig c{std::nullopt, std::nullopt, default_presets()};
  c.presets[4].page = PageSize::letter;
  return c;
}

// The lines for the other formats already mean the default values, so they stay byte for byte,
// even the short `html: {}`. The pdf line is rewritten with every setting spelled out, yet keeps
// its unknown `zoom` key and its trailing comment.
TEST(CompileConfigWrite, EditsOnlyTheChangedPresetLine) {
  std::string text = kHead + "# settings below\ncompile:\n  # formats\n" + kOthers +
                     "\n  pdf: { scope: { kind: manuscript }, page: a5, zoom: 3 }  # keep me\nplot: {}\n";
  auto out = compile_config_text(text, changed_pdf());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, kHead + "# settings below\ncompile:\n  # formats\n" + kOthers +
                      "\n"
                      "  pdf: { scope: { kind: manuscript }, front_matter: true, paragraphs: book, page: letter, "
                      "font: Libertinus Serif, running_heads: true, page_numbers: true, zoom: 3 }  # keep me\n"
                      "plot: {}\n");
}

// Without a compile key the block is added at the end, using the line ending the text already has.
// The loop checks that no bare newline slipped in, and reading the result back must give the same
// config.
TEST(CompileConfigWrite, AppendsBlockKeepingCrlf) {
  std::string text = "format: 1\r\nid: pbook001\r\ntitle: Book\r\n";
  CompileConfig c = changed_pdf();
  c.last = CompileFormat::pdf;
  auto out = compile_config_text(text, c);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->starts_with(text + "compile:\r\n  last: pdf\r\n  md: { scope: { kind: manuscript }, "));
  EXPECT_EQ(out->find("\n", 0) , out->find("\r\n") + 1);
  for (std::size_t i = out->find('\n'); i != std::string::npos; i = out->find('\n', i + 1))
    EXPECT_EQ((*out)[i - 1], '\r');
  EXPECT_EQ(read_compile_config(parsed(*out)), c);
}

// An empty flow mapping has no preset lines to edit, so the file is rewritten with a warning and
// must still read back as the config. The second block repeats the key and yields an error
// instead.
TEST(CompileConfigWrite, RewritesWholeWhenNotEditable) {
  for (std::string block : {"compile: {}\n", "compile:\n  md: {}\ncompile:\n  pdf: {}\n"}) {
    ::testing::internal::CaptureStderr();
    auto out = compile_config_text(kHead + block, changed_pdf());
    std::string err = ::testing::internal::GetCapturedStderr();
    if (block.find("compile:\n  md") != std::string::npos) {
      // A key written twice does not even parse.
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_NE(err.find("zazuv.yaml: compile lines not editable in place, rewriting the file"), std::string::npos);
    EXPECT_EQ(read_compile_config(parsed(*out)), changed_pdf());
  }
}

// The author line goes in just before the compile block, and clearing the author restores the
// earlier text exactly. The presets already match the file, so the block itself must not change.
TEST(CompileConfigWrite, SetsAndRemovesAuthorInPlace) {
  CompileConfig c{"Ann Lee", std::nullopt, default_presets()};
  const std::string block = "compile:\n" + kOthers + "  pdf: {running_heads: true, page_numbers: true}\n";
  auto with = compile_config_text(kHead + block, c);
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, kHead + "author: Ann Lee\n" + block);
  c.author.reset();
  auto without = compile_config_text(*with, c);
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, kHead + block);
  // A missing format gets its line at the end of the block.
  auto added = compile_config_text(kHead + "compile:\n  md: {paragraphs: spaced}\nplot: {}\n", c);
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->starts_with(kHead + "compile:\n  md: {paragraphs: spaced}\n  html: { scope: { kind: manuscript }, "));
  EXPECT_TRUE(added->ends_with("page_numbers: true }\nplot: {}\n"));
}

TEST(CompileRecordsJson, PresetAndConfig) {
  CompilePreset p = default_preset(CompileFormat::html);
  EXPECT_EQ(json::to_json(p),
            R"({"format":"html","scope":{"kind":"manuscript"},"front_matter":true,"paragraphs":"book","page":"a5",)"
            R"("font":"Libertinus Serif","running_heads":false,"page_numbers":false,"comments":"drop",)"
            R"("suggestions":"accept"})");
  // The input leaves out comments and suggestions, which must then read as drop and accept.
  auto v = json::parse(R"({"format":"md","scope":{"kind":"collection","id":"c1"},"front_matter":false,)"
                       R"("paragraphs":"spaced","page":"a4","font":"X","running_heads":true,"page_numbers":false})");
  ASSERT_TRUE(v);
  auto read = json::read<CompilePreset>(*v);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->comments, CompileComments::drop);
  EXPECT_EQ(read->suggestions, CompileSuggestions::accept);
  EXPECT_EQ(read->scope, (CompileScope{CompileScope::Collection{"c1"}}));
  EXPECT_EQ(json::to_json(CompileConfig{}), R"({"author":null,"last":null,"presets":[]})");
}

// Fixes the order of the JSON keys as well as their values. An absent page count is written as
// null, and each warning becomes a flat object with its kind and count.
TEST(CompileRecordsJson, ResultKeyOrder) {
  CompileResult r{"/t/b.docx", CompileFormat::docx, 10, 2, 1, std::nullopt,
                  {{CompileWarning::ImagesSkipped{1}}, {CompileWarning::CommentsSkipped{2}}}, 1, 5};
  EXPECT_EQ(json::to_json(r),
            R"({"path":"/t/b.docx","format":"docx","bytes":10,"docs":2,"excluded":1,"pages":null,)"
            R"("warnings":[{"kind":"images_skipped","count":1},{"kind":"comments_skipped","count":2}],)"
            R"("files":1,"ms":5})");
  EXPECT_EQ(json::to_json(CompileProgress{1, JobStage::writing, 3, 3}),
            R"({"job":1,"stage":"writing","done":3,"total":3})");
}

}  // namespace
}  // namespace zazuv::export_
