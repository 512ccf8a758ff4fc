// The thesaurus over a synthetic pack near the size of a full English one
// (100,000 synsets of four words, 200,000 index words): a lookup of an
// inflected word that is found through its word forms, and loading the
// pack's archive cold (unpacking, parsing and indexing) once per call, and
// the first look-up after a start: a fresh pack service over a packs folder
// where the pack was installed, asked once.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "core/packs/pack_service.hpp"
#include "core/thesaurus/thesaurus.hpp"

namespace {

using namespace zazuv;

constexpr int kSynsets = 100'000;
constexpr int kWords = 200'000;

std::string word(int n) {
  // Letters only, so that the English endings below are the only ones.
  std::string w = "w";
  for (int k = n; k > 0; k /= 26) w += static_cast<char>('a' + k % 26);
  return w + "t";
}

std::string thesaurus_json() {
  std::string s = R"({"v":1,"s":[)";
  for (int i = 0; i < kSynsets; ++i) {
    if (i) s += ',';
    s += fmt::format(R"(["{}",["{}","{}","{}","{}"],"gloss number {} of the pack",["{}"],[{},{}]])",
                     "nvar"[i % 4], word(i % kWords), word((i * 7 + 1) % kWords), word((i * 13 + 2) % kWords),
                     word((i * 31 + 3) % kWords), i, word((i * 17 + 5) % kWords), (i + 1) % kSynsets,
                     (i + 7) % kSynsets);
  }
  s += R"(],"i":{)";
  for (int w = 0; w < kWords; ++w) {
    if (w) s += ',';
    s += fmt::format(R"("{}":[{},{},{}])", word(w), w % kSynsets, (w * 3 + 1) % kSynsets, (w * 11 + 2) % kSynsets);
  }
  return s + "}}";
}

std::string zip_of(const std::string& json) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &error);
  zip_file_add(za, "thesaurus.json", zip_source_buffer(za, json.data(), json.size(), 0), 0);
  zip_close(za);
  std::string out;
  zip_source_open(src);
  zip_source_seek(src, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(src)));
  zip_source_seek(src, 0, SEEK_SET);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  zip_error_fini(&error);
  return out;
}

const std::string& archive() {
  static const std::string a = zip_of(thesaurus_json());
  return a;
}

void BM_LookupThroughWordForms(benchmark::State& state) {
  auto t = thesaurus::load(archive());
  if (!t) {
    state.SkipWithError(t.error().message().c_str());
    return;
  }
  int n = 0;
  std::int64_t found = 0;
  for (auto _ : state) {
    // "-ing" forms: the irregular table and the earlier endings are tried
    // before the stem is found.
    auto r = thesaurus::lookup(**t, word((n++ * 7919) % kWords) + "ing", "en");
    found += r.lemma.has_value();
    benchmark::DoNotOptimize(r);
  }
  if (found != state.iterations()) state.SkipWithError("a lookup did not find its word");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupThroughWordForms)->Unit(benchmark::kMicrosecond);

void BM_LoadCold(benchmark::State& state) {
  const std::string& a = archive();
  for (auto _ : state) {
    auto t = thesaurus::load(a);
    if (!t) state.SkipWithError(t.error().message().c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_LoadCold)->Unit(benchmark::kMillisecond);

packs::ServicePtr service(const std::filesystem::path& folder) {
  packs::ServiceConfig c;
  c.folder = folder;
  c.files = std::make_shared<DiskFileAccess>();
  c.clock = [] { return std::chrono::system_clock::now(); };
  c.notifier = [](const PacksStatus&) {};
  return packs::new_service(std::move(c));
}

void BM_FirstLookupAfterStart(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("zazuv-bench-thesaurus-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  if (!packs::install(*service(folder), PackId::en_thesaurus, "2025.1", archive(), nullptr)) {
    state.SkipWithError("the pack did not install");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    auto s = service(folder);
    auto r = packs::lookup_thesaurus(*s, word((n++ * 7919) % kWords) + "ing", "en");
    if (!r || !r->lemma) state.SkipWithError("a lookup did not find its word");
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FirstLookupAfterStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
