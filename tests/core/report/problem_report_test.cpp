/*
 * Checks what a problem report sends, what it refuses, how the server's answer is read and how the
 * install id is kept. A draft holds the user's input and the details describe the installation;
 * build_payload joins them into one JSON value or returns an error. Malformed side data is left
 * out silently, while a bad story, email address or screenshot refuses the whole report. The
 * install id lives in report.json and must stay the same from call to call.
 */
#include "core/report/problem_report.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::report {
namespace {

ReportDetails details() {
  ReportDetails d;
  d.version = "0.1.0-beta.1";
  d.os_version = "6.1.0";
  d.arch = "x86_64";
  d.install_id = "51d8811a-7f52-4e00-a087-fbecdee1ec8d";
  return d;
}

ReportDraft draft(std::string story = "It broke.") {
  ReportDraft d;
  d.story = std::move(story);
  d.locale = "en";
  return d;
}

std::string compact(const json::Value& v) {
  json::Writer w;
  w.value(v);
  return w.take();
}

std::string refusal(const ReportDraft& d) {
  auto r = build_payload(d, details());
  return r ? std::string("accepted") : r.error().message();
}

TEST(ReportBody, KeysInByteOrderAndOnlyKnownShapes) {
  ReportDraft d = draft("  It broke.  ");
  d.email = " ana@example.org ";
  d.no_ai = true;
  d.locale = "id_ID!";
  d.window = "1280x820";
  // The repeated entry and the one with capitals are dropped, as is the state with a space. The
  // locale above loses its underscore and exclamation mark but is still sent, as idID.
  d.recent_errors = {"save:busy", "Save:Busy", "save:busy", "open:not_found"};
  d.sync_states = {"drive1:synced", "bad state"};
  d.screenshot = ReportScreenshot{"image/png", "data:image/png;base64,iVBORw0KGgo="};
  // The second line is not a crash line and has to vanish, or a path with a user name would go out
  // with the report.
  d.crash_log = "ts=1 version=1.0.0 at=<unknown>:0:0 kind=other\n/home/ana/secret\n";
  auto body = build_payload(d, details());
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(compact(*body),
            R"({"details":{"arch":"x86_64","crashLog":"ts=1 version=1.0.0 at=<unknown>:0:0 kind=other",)"
            R"("edition":"ai","installId":"51d8811a-7f52-4e00-a087-fbecdee1ec8d","locale":"idID","os":"linux",)"
            R"("osVersion":"6.1.0","recentErrors":["save:busy","open:not_found"],"syncStates":["drive1:synced"],)"
            R"("version":"0.1.0-beta.1","window":"1280x820"},"email":"ana@example.org","noAi":true,)"
            R"("screenshot":{"data":"iVBORw0KGgo=","type":"image/png"},"story":"It broke."})");
}

TEST(ReportBody, LeavesOutWhatIsEmptyOrMalformed) {
  ReportDraft d = draft();
  d.locale = "";
  d.window = "1280 x 820";
  d.email = "   ";
  // These are 25 distinct entries, err:a to err:y, so the 20 found below come from the limit and
  // not from the removal of duplicates.
  for (int i = 0; i < 25; ++i) d.recent_errors.push_back("err:" + std::string(1, static_cast<char>('a' + i)));
  auto body = build_payload(d, details());
  ASSERT_TRUE(body);
  const json::Value& det = *body->find("details");
  // An empty locale falls back to en, while the other empty or malformed fields lose their key.
  EXPECT_EQ(det.find("locale")->as_string(), "en");
  EXPECT_EQ(det.find("window"), nullptr);
  EXPECT_EQ(det.find("syncStates"), nullptr);
  EXPECT_EQ(det.find("crashLog"), nullptr);
  EXPECT_EQ(det.find("recentErrors")->as_array().size(), 20u);
  EXPECT_EQ(body->find("email"), nullptr);
  EXPECT_EQ(body->find("noAi"), nullptr);
}

TEST(ReportBody, Refusals) {
  auto with_email = [](std::string e) {
    ReportDraft d = draft();
    d.email = std::move(e);
    return d;
  };
  auto with_shot = [](std::string type, std::string data) {
    ReportDraft d = draft();
    d.screenshot = ReportScreenshot{std::move(type), std::move(data)};
    return d;
  };
  const std::string bad_email = "invalid request: that email address doesn't look right";
  // The story is measured after trimming: 10,000 letters between two spaces pass, 10,001 letters
  // don't. An email address needs something before the @ and a dot inside the domain, not at its
  // edge; a no-break space counts as a space. The JPEG text of 2,796,204 characters decodes to
  // 2,796,204 / 4 * 3 = 2,097,153 bytes, one more than 2 MiB.
  const std::pair<ReportDraft, std::string> cases[] = {
      {draft("   "), "invalid request: the report is empty"},
      {draft(" " + std::string(10'000, 'a') + " "), "accepted"},
      {draft(std::string(10'001, 'a')), "invalid request: the report is longer than 10000 characters"},
      {with_email("a@b.c"), "accepted"},
      {with_email("a@bc"), bad_email},
      {with_email("@b.c"), bad_email},
      {with_email("a@.b.c"), bad_email},
      {with_email("a@b.c."), bad_email},
      {with_email("a b@c.d"), bad_email},
      {with_email("a@b.c\u00a0x"), bad_email},
      {with_shot("image/gif", "R0lGOD=="), "invalid request: a screenshot must be a PNG or a JPEG"},
      {with_shot("image/png", "not base64!"), "invalid request: the screenshot isn't readable"},
      {with_shot("image/jpeg", std::string(2'796'204, 'A')), "invalid request: the screenshot is larger than 2 MB"},
  };
  for (const auto& [d, expected] : cases) EXPECT_EQ(refusal(d), expected) << d.story.size() << d.email.value_or("");
}

TEST(ReportResponse, StatusAndBody) {
  auto text = [](const ReportResult& r) { return json::to_json(r); };
  // Status 201 with a string id counts as sent. The two 200 cases lack such an id and read as
  // unavailable, like a redirect or a server error. 429 has a failure of its own, apart from the
  // rejected reports.
  const std::tuple<long, std::string, std::string> cases[] = {
      {201, R"({"id":"r-1"})", R"({"kind":"sent","id":"r-1"})"},
      {200, "", R"({"kind":"failed","failure":"unavailable"})"},
      {200, R"({"id":7})", R"({"kind":"failed","failure":"unavailable"})"},
      {413, "", R"({"kind":"failed","failure":"rejected"})"},
      {415, "", R"({"kind":"failed","failure":"rejected"})"},
      {429, "", R"({"kind":"failed","failure":"rate"})"},
      {503, "", R"({"kind":"failed","failure":"unavailable"})"},
      {302, "", R"({"kind":"failed","failure":"unavailable"})"},
  };
  for (const auto& [status, body, expected] : cases) EXPECT_EQ(text(result_from_response(status, body)), expected) << status;
}

TEST(InstallId, KeptMadeAndReplaced) {
  testing::TempDir dir;
  const std::string made = install_id(dir.path());
  EXPECT_TRUE(valid_install_id(made));
  // Positions 14 and 19 open the third and fourth groups of a UUID: the version digit 4, and the
  // variant, which is 8, 9, a or b.
  EXPECT_EQ(made[14], '4');
  EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos);
  EXPECT_EQ(install_id(dir.path()), made);

  // The unnamed stream closes at the end of the statement, so install_id sees the full text. An id
  // in capitals is valid and comes back unchanged.
  std::ofstream(dir / "report.json") << R"({"install_id":"51D8811A-7F52-4E00-A087-FBECDEE1EC8D"})";
  EXPECT_EQ(install_id(dir.path()), "51D8811A-7F52-4E00-A087-FBECDEE1EC8D");

  std::ofstream(dir / "report.json") << "{broken";
  const std::string fresh = install_id(dir.path());
  EXPECT_TRUE(valid_install_id(fresh));
  std::ifstream in(dir / "report.json");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), R"({"install_id":")" + fresh + R"("})");
}

// In a shared folder another user may plant links: neither the file nor
// the old temporary name is followed, and what they point at is untouched.
TEST(InstallId, PlantedLinksAreNeitherReadNorWrittenThrough) {
  testing::TempDir dir;
  const auto folder = dir / "update";
  std::filesystem::create_directories(folder);
  // The link's target holds a valid id on purpose: if the link were followed, that id would come
  // back and the first check below would catch it.
  const std::string theirs = R"({"install_id":"51d8811a-7f52-4e00-a087-fbecdee1ec8d"})";
  std::ofstream(dir / "theirs.json") << theirs;
  std::ofstream(dir / "victim") << "keep";
  std::filesystem::create_symlink(dir / "theirs.json", folder / "report.json");
  std::filesystem::create_symlink(dir / "victim", folder / "report.json.tmp");

  const std::string made = install_id(folder);
  EXPECT_NE(made, "51d8811a-7f52-4e00-a087-fbecdee1ec8d");
  EXPECT_TRUE(valid_install_id(made));
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "report.json"));
  // The second call shows that the new id was stored, in a regular file that took the link's
  // place.
  EXPECT_EQ(install_id(folder), made);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(slurp(dir / "theirs.json"), theirs);
  EXPECT_EQ(slurp(dir / "victim"), "keep");
}

}  // namespace
}  // namespace zazuv::report
