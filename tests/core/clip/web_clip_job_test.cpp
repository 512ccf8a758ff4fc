/*
 * Drives web clipping from a page address to the files on disk, with the network and the clock
 * replaced. FakeFetch answers from a table of pages and FixedClock gives one instant, so whole
 * notes can be compared byte for byte. A test fills the table, calls clip, unpacks the outcome
 * with saved or failed, then reads the notes and assets from the project folder and the list of
 * addresses asked for. The cancel flag is shared by the fixture, the clip and the fetch, so a
 * callback can set it midway. The last tests cover the JSON form and the table of running jobs.
 */
#include "core/clip/web_clip_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/json/record.hpp"
#include "core/assets/picture_samples.hpp"
#include "core/clip/clip_jobs.hpp"
#include "core/project/binder_fixture.hpp"
#include "support/golden.hpp"

namespace zazuv::clip {
namespace {

using testing::BinderProject;
using testing::fixture_file;

// Answers by address; anything not listed is a 404. Each fetch is recorded.
class FakeFetch final : public net::FetchClient {
 public:
  // The map, the callback and the limits are read without the lock, and a fetch may run on another
  // thread, so they are set before the clip starts.
  std::map<std::string, net::FetchedBody> pages;
  std::function<void(const std::string&)> on_fetch;  // runs before answering
  net::ClipSettings limits;

  // An empty final_url means no redirect: the answer then carries the address it was asked under.
  // The key is url in both cases, so a redirected page is found by its first address.
  void page(std::string url, std::optional<std::string> mime, std::string body, std::string final_url = "") {
    pages[url] = {final_url.empty() ? url : final_url, std::move(mime), std::nullopt, std::move(body)};
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  net::ClipResult<net::FetchedBody> fetch(std::string_view url, net::FetchKind, const net::CancelFlag& cancel,
                                          std::optional<std::string_view>) override {
    {
      std::lock_guard lock(mutex_);
      asked_.emplace_back(url);
    }
    // Runs after the lock is released, so a callback may block or call asked(), and before the
    // cancel check, so a flag set in the callback ends this very fetch.
    if (on_fetch) on_fetch(std::string(url));
    if (cancel && cancel->load()) return std::unexpected(net::ClipError{net::ClipFailure::cancelled, std::nullopt});
    auto it = pages.find(std::string(url));
    if (it == pages.end()) return std::unexpected(net::ClipError{net::ClipFailure::http, "404"});
    return it->second;
  }
  const net::ClipSettings& settings() const override { return limits; }

 private:
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

class FixedClock final : public stats::Clock {
 public:
  // 1'718'000'000 seconds falls at 06:13:20 UTC, and the offset of 7200 seconds makes it
  // 08:13:20+02:00, the time the notes are compared with.
  stats::LocalTime now() const override { return {1'718'000'000, 0, 7200}; }
};

// Adds whole sentences until at least n characters are there, so the result can be longer:
// filler(400) has 390 characters after ten sentences, takes an eleventh of 40 and ends at 430.
std::string filler(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; out.size() < n; ++i) out += fmt::format("Sentence {} of the article, with words. ", i);
  return out;
}

std::string article_with(std::string_view pictures) {
  return "<html><head><title>Pictures</title></head><body><article><p>" + filler(400) + "</p><p>" +
         std::string(pictures) + "</p></article></body></html>";
}

struct ClipFixture : ::testing::Test {
  BinderProject project;
  std::shared_ptr<FakeFetch> web = std::make_shared<FakeFetch>();
  net::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);

  ClipFixture() { project.store().clock = std::make_shared<FixedClock>(); }

  // There are two levels of failure. An error of the operation itself fails the test here and
  // falls back to an empty Failed; a page that was refused is a good result that holds Failed,
  // which failed() unpacks.
  WebClipResult clip(std::string_view url, bool images = true) {
    auto r = research::clip_web_page(project.handle(), web, thread_spawner(), url, images, cancel);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(WebClipResult{WebClipResult::Failed{}});
  }
  // Returns a reference into r, or to a static empty value after a mismatch. With a temporary r,
  // as in saved(clip(...)), the reference lasts only to the end of the statement, so callers copy
  // it or use it at once.
  static const WebClipResult::Saved& saved(const WebClipResult& r) {
    static const WebClipResult::Saved none;
    const auto* s = std::get_if<WebClipResult::Saved>(&r.value);
    EXPECT_NE(s, nullptr) << json::to_json(r);
    return s != nullptr ? *s : none;
  }
  static WebClipResult::Failed failed(const WebClipResult& r) {
    const auto* f = std::get_if<WebClipResult::Failed>(&r.value);
    EXPECT_NE(f, nullptr) << json::to_json(r);
    return f != nullptr ? *f : WebClipResult::Failed{};
  }
  // A folder that does not exist reads as empty, so checks that nothing was written hold whether
  // or not it was made. The names are sorted because directory_iterator gives no fixed order.
  std::vector<std::string> files_under(std::string_view folder) {
    std::vector<std::string> out;
    if (!project.exists(folder)) return out;
    for (const auto& e : std::filesystem::directory_iterator(project.root() / folder)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ClipFixture, SavesTheFixtureArticleAsANoteByteForByte) {
  const std::string png = testing::png_of(2, 2);
  // The final address differs from the one asked for, as after a redirect, and it is the final one
  // that ends up as the source.
  web->page("https://news.example/2024/vell/", "text/html", fixture_file("clip", "article.html"),
            "https://news.example/2024/vell/index.html");
  web->page("https://news.example/2024/vell/images/light.png", "image/png", png);
  web->page("https://news.example/pics/logbook.jpg", "image/jpeg", testing::jpeg_of(3, 2));
  const WebClipResult r = clip("  https://news.example/2024/vell/#top ");
  const auto s = saved(r);
  EXPECT_EQ(s.images, 2u);
  EXPECT_EQ(s.images_skipped, 1u);  // the CDN copy answers 404
  ASSERT_TRUE(s.item.id);
  EXPECT_EQ(s.item.path, "research/The Lighthouse Keepers of Vell.md");
  EXPECT_EQ(s.item.source, "https://news.example/2024/vell/index.html");
  EXPECT_EQ(s.item.fetched, "2024-06-10T08:13:20+02:00");

  // Assets are named by the offered name and the content hash.
  const std::vector<std::string> assets = files_under("_assets");
  ASSERT_EQ(assets.size(), 2u);
  EXPECT_TRUE(assets[0].starts_with("light-") && assets[0].ends_with(".png")) << assets[0];
  EXPECT_TRUE(assets[1].starts_with("logbook-") && assets[1].ends_with(".jpg")) << assets[1];
  EXPECT_EQ(project.read("_assets/" + assets[0]), png);
  // The stored article keeps web addresses for its pictures. The two that were saved are swapped
  // for their asset paths, which start with ../ because research/ and _assets/ lie side by side;
  // the hash in each name is taken from the folder listing.
  std::string body = fixture_file("clip", "article.md");
  body = testing::with(body, "https://news.example/2024/vell/images/light.png", "../_assets/" + assets[0]);
  body = testing::with(body, "https://news.example/pics/logbook.jpg", "../_assets/" + assets[1]);
  const std::string expected = "---\nid: " + *s.item.id +
                               "\ntitle: The Lighthouse Keepers of Vell\n"
                               "source: https://news.example/2024/vell/index.html\n"
                               "fetched: 2024-06-10T08:13:20+02:00\nbyline: Mara Quell\nsite: Harbour Notes\n---\n" +
                               body;
  EXPECT_EQ(project.read(s.item.path), expected);
  EXPECT_EQ(s.listing.items.size(), 1u);
}

TEST_F(ClipFixture, ARealSavedPageReadsAsItsArticleWithItsPicture) {
  web->page("https://daringfireball.net/colophon/", "text/html",
            fixture_file("clip/real", "daringfireball-colophon.html"));
  web->page("https://daringfireball.net/graphics/author/addison-bw-425.jpg", "image/jpeg", testing::jpeg_of(8, 10));
  const auto s = saved(clip("https://daringfireball.net/colophon/"));
  EXPECT_EQ(s.images, 1u);
  EXPECT_EQ(s.images_skipped, 0u);
  const std::vector<std::string> assets = files_under("_assets");
  ASSERT_EQ(assets.size(), 1u);
  const std::string body = testing::with(fixture_file("clip/real", "daringfireball-colophon.md"),
                                         "https://daringfireball.net/graphics/author/addison-bw-425.jpg",
                                         "../_assets/" + assets[0]);
  const std::string note = project.read(s.item.path);
  EXPECT_TRUE(note.ends_with("---\n" + body)) << note;
  // The title holds a colon followed by a space, which plain YAML would read as a key, so it is
  // written in quotes.
  EXPECT_NE(note.find("\ntitle: \"Daring Fireball: Colophon\"\n"), std::string::npos) << note;
}

TEST_F(ClipFixture, PicturesFollowTheCountAndLocalHostRules) {
  std::string links;
  for (int i = 0; i < 21; ++i) links += fmt::format("<img src='/p{}.png' alt='p{}'> ", i, i);
  // With the 21 above this makes 24 image tags but 23 targets, since p0 comes twice: 20 are saved
  // and 3 skipped, and the repeat of p0 adds to neither count.
  links += "<img src='/p0.png'> <img src='http://192.168.1.20/x.png'> <img src='http://localhost/y.png'>";
  web->page("https://pub.example/a", "text/html", article_with(links));
  for (int i = 0; i < 21; ++i) web->page(fmt::format("https://pub.example/p{}.png", i), "image/png", testing::png_of(1 + i, 1));
  const auto s = saved(clip("https://pub.example/a"));
  EXPECT_EQ(s.images, 20u);
  EXPECT_EQ(s.images_skipped, 3u);  // the 21st, and the two local hosts
  const auto asked = web->asked();
  EXPECT_EQ(asked.size(), 21u);  // the page and twenty pictures, p0 once
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://pub.example/p0.png"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "https://pub.example/p20.png"), 0);
  const std::string note = project.read(s.item.path);
  EXPECT_NE(note.find("![p0](../_assets/p0-"), std::string::npos) << note;
  EXPECT_NE(note.find("![](../_assets/p0-"), std::string::npos);  // both links of one target
  EXPECT_NE(note.find("![p20](https://pub.example/p20.png)"), std::string::npos);
  EXPECT_NE(note.find("(http://192.168.1.20/x.png)"), std::string::npos);
  EXPECT_NE(note.find("(http://localhost/y.png)"), std::string::npos);
}

TEST_F(ClipFixture, LocalPagesMayNameLocalPicturesAndNonPicturesAreSkipped) {
  web->page("http://localhost:8080/a", "text/html",
            article_with("<img src='http://127.0.0.1:9/pic.png'> <img src='/fake.png'>"));
  web->page("http://127.0.0.1:9/pic.png", "image/png", testing::png_of(4, 4));
  // Declared as image/png, but the body is HTML. The bytes must bear out the declared type, so
  // this one counts as skipped and leaves no asset.
  web->page("http://localhost:8080/fake.png", "image/png", "<html>not a picture</html>");
  const auto s = saved(clip("http://localhost:8080/a"));
  EXPECT_EQ(s.images, 1u);
  EXPECT_EQ(s.images_skipped, 1u);
  ASSERT_EQ(files_under("_assets").size(), 1u);
  EXPECT_TRUE(files_under("_assets")[0].starts_with("pic-"));
}

TEST_F(ClipFixture, ImagesOffKeepsTargetsAndFetchesNoPicture) {
  web->page("https://pub.example/a", "text/html", article_with("<img src='/p.png' alt='x'>"));
  const auto s = saved(clip("https://pub.example/a", false));
  EXPECT_EQ(s.images, 0u);
  // With pictures off nothing is tried, so nothing counts as skipped either.
  EXPECT_EQ(s.images_skipped, 0u);
  EXPECT_EQ(web->asked().size(), 1u);
  EXPECT_NE(project.read(s.item.path).find("![x](https://pub.example/p.png)"), std::string::npos);
}

TEST_F(ClipFixture, CancelWhilePicturesAreFetchedWritesNothing) {
  std::string links;
  for (int i = 0; i < 5; ++i) links += fmt::format("<img src='/p{}.png'> ", i);
  web->page("https://pub.example/a", "text/html", article_with(links));
  for (int i = 0; i < 5; ++i) web->page(fmt::format("https://pub.example/p{}.png", i), "image/png", testing::png_of(2, 2));
  // The flag goes up during the fetch of p1, when p0 may already be in hand. Its asset must not
  // have reached the disk by then, or it would be left behind without a note.
  web->on_fetch = [&](const std::string& url) {
    if (url.ends_with("p1.png")) cancel->store(true);
  };
  EXPECT_EQ(failed(clip("https://pub.example/a")), (WebClipResult::Failed{net::ClipFailure::cancelled, std::nullopt}));
  EXPECT_TRUE(files_under("research").empty());
  EXPECT_TRUE(files_under("_assets").empty());
}

// The wait notices the flag while the fetch still runs.
TEST_F(ClipFixture, CancelEndsTheWaitForASlowFetch) {
  web->page("https://pub.example/slow", "text/html", article_with(""));
  std::atomic<bool> release{false};
  // The fetch cannot finish before release is set, and that happens only after fetch_waiting has
  // returned, so the return has to come from the cancel flag.
  web->on_fetch = [&](const std::string&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  auto spawn = thread_spawner();
  auto r = fetch_waiting(web, spawn, "https://pub.example/slow", net::FetchKind::page, cancel);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  release.store(true);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, net::ClipFailure::cancelled);
}

TEST_F(ClipFixture, ADroppedFetchTaskIsAStoppedFetch) {
  // Claims to have taken the task but lets it go without running it, so no answer will come. The
  // wait must end by itself and report a stopped fetch instead of blocking for good.
  const TaskSpawner drops = [](std::function<void()>) { return true; };
  auto r = fetch_waiting(web, drops, "https://pub.example/x", net::FetchKind::page, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (net::ClipError{net::ClipFailure::offline, std::string(kFetchStopped)}));
}

TEST_F(ClipFixture, DecidesTheOutcomeByType) {
  const std::string pdf = "%PDF-1.7 body";
  web->page("https://a.example/papers/report.pdf", "application/pdf", pdf);
  // The address ends in a slash and gives no file name, hence download.pdf below.
  web->page("https://a.example/papers/", "application/pdf", "%PDF-1.4 another");
  // The declared type and the bytes disagree here and in p.png, where a JPEG is called image/png.
  // Both are refused, and the detail names the declared type, not what the bytes look like.
  web->page("https://a.example/html.pdf", "application/pdf", "<html>error</html>");
  web->page("https://a.example/p.png", "image/png", testing::jpeg_of(2, 2));
  web->page("https://a.example/z", "application/zip", "PK");
  web->page("https://a.example/blank", std::nullopt, " \n\t ");
  // No type is declared, so the body decides: the leading white space is skipped and the html tag
  // makes it a page, while the blank body above gives unknown.
  web->page("https://a.example/sniffed", std::nullopt, "  \n<html><body><article><p>" + filler(300) + "</p></article></body></html>");
  web->page("https://a.example/docs/My%20notes.txt", "text/plain", "line one\r\nline two\r\n\r\n");
  // 10 * 1024 * 1024 + 1 bytes, all blanks: the outcome reports the size, not the lack of an
  // article.
  web->page("https://a.example/big", "text/html", std::string(10'485'761, ' '));

  const auto first = saved(clip("https://a.example/papers/report.pdf"));
  EXPECT_EQ(first.item.path, "research/report.pdf");
  EXPECT_EQ(saved(clip("https://a.example/papers/report.pdf")).item, first.item);  // the same file again
  EXPECT_EQ(saved(clip("https://a.example/papers/")).item.path, "research/download.pdf");
  EXPECT_EQ(failed(clip("https://a.example/html.pdf")),
            (WebClipResult::Failed{net::ClipFailure::unsupported, "application/pdf"}));
  EXPECT_EQ(failed(clip("https://a.example/p.png")), (WebClipResult::Failed{net::ClipFailure::unsupported, "image/png"}));
  EXPECT_EQ(failed(clip("https://a.example/z")), (WebClipResult::Failed{net::ClipFailure::unsupported, "application/zip"}));
  EXPECT_EQ(failed(clip("https://a.example/blank")), (WebClipResult::Failed{net::ClipFailure::unsupported, "unknown"}));
  EXPECT_EQ(saved(clip("https://a.example/sniffed")).item.kind, ResearchKind::note);
  EXPECT_EQ(failed(clip("https://a.example/big")), (WebClipResult::Failed{net::ClipFailure::too_large, std::nullopt}));
  EXPECT_EQ(failed(clip("https://a.example/gone")), (WebClipResult::Failed{net::ClipFailure::http, "404"}));
  EXPECT_EQ(failed(clip("ftp://a.example/x")), (WebClipResult::Failed{net::ClipFailure::bad_url, std::nullopt}));
  EXPECT_EQ(failed(clip("https://user:pw@a.example/x")), (WebClipResult::Failed{net::ClipFailure::bad_url, std::nullopt}));

  // The title is the last path segment, decoded and without .txt, while the source keeps %20. CRLF
  // becomes LF, and the blank line at the end goes.
  const auto text = saved(clip("https://a.example/docs/My%20notes.txt"));
  EXPECT_EQ(text.item.title, "My notes");
  EXPECT_EQ(project.read(text.item.path),
            "---\nid: " + *text.item.id +
                "\ntitle: My notes\nsource: https://a.example/docs/My%20notes.txt\n"
                "fetched: 2024-06-10T08:13:20+02:00\n---\nline one\nline two\n");
}

TEST_F(ClipFixture, PagesAreDecodedByTheirDeclaredCharset) {
  // The type text/html names no charset, so the meta tag has to. Bytes 93 and 94 are curly quotes
  // in windows-1252 but control characters in ISO 8859-1, so the title shows which table was used.
  const std::string latin = "<html><head><meta charset=\"windows-1252\"><title>Caf\xe9 \x93Noir\x94</title></head>"
                            "<body><article><p>" + filler(300) + " cr\xe8me</p></article></body></html>";
  web->page("https://a.example/latin", "text/html", latin);
  const auto s = saved(clip("https://a.example/latin"));
  EXPECT_EQ(s.item.title, "Caf\u00e9 \u201cNoir\u201d");
  EXPECT_NE(project.read(s.item.path).find("cr\u00e8me\n"), std::string::npos);
}

TEST_F(ClipFixture, TextClipsTakeTheirTitleFromTheAddressOrAWord) {
  auto r = save_text_clip(project.handle(), " https://Example.org/page#frag ", "", "Some\r\ntext\n\n\n");
  ASSERT_TRUE(r);
  const auto s = saved(*r);
  EXPECT_EQ(s.item.title, "example.org");
  EXPECT_EQ(project.read(s.item.path), "---\nid: " + *s.item.id +
                                           "\ntitle: example.org\nsource: https://example.org/page\n"
                                           "fetched: 2024-06-10T08:13:20+02:00\n---\nSome\ntext\n");
  // Nothing is left of the title after trimming and there is no address to take a host from, so
  // the fixed words step in.
  r = save_text_clip(project.handle(), "", " ", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(saved(*r).item.title, "Web clip");
  EXPECT_FALSE(saved(*r).item.source);
  // The run of blanks shrinks to one space, then the title is cut at 200 characters: 150 + 1 + 49.
  r = save_text_clip(project.handle(), "", std::string(150, 'a') + " \t\n " + std::string(150, 'b'), "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(saved(*r).item.title, std::string(150, 'a') + " " + std::string(49, 'b'));

  // A bad address is an outcome to report, so it is a good result holding Failed. Blank text is a
  // bad request and comes back as an error without a result.
  r = save_text_clip(project.handle(), "mailto:a@b.example", "t", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(failed(*r), (WebClipResult::Failed{net::ClipFailure::bad_url, std::nullopt}));
  r = save_text_clip(project.handle(), "", "t", " \n\t ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid request: the text is empty");
}

TEST(WebClipResultJson, WritesBothVariants) {
  // Compared as whole strings, so the order of the keys counts, and an empty optional must be
  // written as null and not left out.
  EXPECT_EQ(json::to_json(WebClipResult{WebClipResult::Failed{net::ClipFailure::no_article, std::nullopt}}),
            R"({"kind":"failed","reason":"no_article","detail":null})");
  EXPECT_EQ(json::to_json(WebClipResult{WebClipResult::Saved{}}),
            R"({"kind":"saved","item":{"path":"","kind":"other","title":"","id":null,"bytes":0,"large":false,)"
            R"("source":null,"fetched":null},"listing":{"items":[]},"images":0,"images_skipped":0})");
}

TEST(ClipJobs, CancelReachesOnlyTheCurrentEntry) {
  // The job table is reached through free functions and outlives a test, so each test uses an id
  // of its own and ends what it registered.
  const CancelFlag first = register_clip_job(7);
  const CancelFlag second = register_clip_job(7);  // replaces the first
  cancel_clip_job(7);
  EXPECT_FALSE(first->load());
  EXPECT_TRUE(second->load());
  end_clip_job(7);
  EXPECT_FALSE(lock_clip_jobs().jobs.contains(7));
  // The cancel of a running clip is not kept for a later one of its id.
  const CancelFlag third = register_clip_job(7);
  EXPECT_FALSE(third->load());
  end_clip_job(7);
}

// A cancel that overtakes its clip (a tagged clip and the cancel on the
// next line) is kept for the clip that starts under its id, once.
TEST(ClipJobs, ACancelBeforeTheClipStartsIsHonouredWhenItStarts) {
  cancel_clip_job(41);
  EXPECT_FALSE(lock_clip_jobs().jobs.contains(41));
  // Registering uses up the remembered cancel: this flag comes back already set, and the next one
  // registered under 41 is clear.
  const CancelFlag early = register_clip_job(41);
  EXPECT_TRUE(early->load());
  end_clip_job(41);
  const CancelFlag next = register_clip_job(41);
  EXPECT_FALSE(next->load());
  end_clip_job(41);
}

}  // namespace
}  // namespace zazuv::clip
