// Adding a picture that must be fitted and listing a full assets folder,
// each beside its floor: decoding the picture once with the library, and
// reading the book's documents once. The add, checked, hashed, fitted,
// encoded and written durably, has a goal of one decode.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/book_gen.hpp"
#include "common/goal.hpp"
#include "common/timing.hpp"
#include "core/assets/picture/codecs.hpp"
#include "core/assets/picture/picture.hpp"
#include "core/assets/store/add_asset.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using zazuv::bench::best_ms;
using zazuv::bench::slurp;

namespace {

void row(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("%-34s %9.2f ms   %-26s %9.2f ms   ratio %.2f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

// A photograph-like picture: gradients with some noise, so the JPEG is of
// a realistic size.
zazuv::assets::Pixels photo(std::uint32_t w, std::uint32_t h) {
  zazuv::assets::Pixels px;
  px.width = w;
  px.height = h;
  px.channels = 3;
  px.data.resize(static_cast<std::size_t>(w) * h * 3);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < px.data.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    const std::size_t pixel = i / 3;
    px.data[i] = static_cast<std::uint8_t>((pixel % w) * 255 / w / 2 + (pixel / w) * 255 / h / 4 + (noise >> 26));
  }
  return px;
}

}  // namespace

int main() {
  using namespace zazuv;
  const fs::path root = fs::temp_directory_path() / ("zazuv-bench-assets-" + std::to_string(::getpid()));
  fs::remove_all(root);
  bench::GeneratedBook book = bench::generate_book(root);

  // 500 pictures, each linked from one scene and every tenth from two.
  fs::create_directories(root / "_assets");
  for (int i = 0; i < 500; ++i) {
    const std::string name = "pic-" + std::to_string(i) + ".png";
    std::ofstream(root / "_assets" / name, std::ios::binary) << assets::codec::encode_png(photo(48, 32)).value();
    for (std::size_t d : {static_cast<std::size_t>(i), static_cast<std::size_t>(i * 10 % 300)}) {
      if (d >= book.documents.size()) continue;
      std::ofstream(book.documents[d], std::ios::app) << "\n![p](../../../_assets/" << name << ")\n";
    }
  }
  auto loaded = project::open(root);
  if (!loaded) {
    std::fprintf(stderr, "the book did not open\n");
    return 1;
  }
  ProjectHandle& handle = *loaded->handle;
  const int runs = 5;
  const double list_cold = best_ms(runs, [&] {
    project::lock_store_via_handle(handle)->image_sizes.clear();
    if (!assets::list_project_assets(handle)) std::abort();
  });
  const double list_warm = best_ms(runs, [&] {
    if (!assets::list_project_assets(handle)) std::abort();
  });
  const double read_docs = best_ms(runs, [&] {
    std::size_t sink = 0;
    for (const auto& f : book.documents) sink += slurp(f).size();
    if (sink == 1) std::puts("");
  });

  const std::string jpeg = assets::codec::encode_jpeg(photo(4240, 2832), 90).value();
  const double add = best_ms(runs, [&] {
    fs::remove_all(root / "_assets");
    auto added = assets::add_asset(handle, "photo.jpg", jpeg);
    if (!added || !added->converted) std::abort();
  });
  const double decode = best_ms(runs, [&] {
    if (!assets::decode_image(jpeg)) std::abort();
  });

  std::printf("book: %zu documents; 500 pictures; a %.1f MB 4240 x 2832 JPEG\n", book.documents.size(),
              static_cast<double>(jpeg.size()) / 1e6);
  row("list 500 assets, sizes probed", list_cold, "read the documents once", read_docs);
  row("list 500 assets, sizes cached", list_warm, "read the documents once", read_docs);
  row("add a 12 MP JPEG, fitted", add, "decode it once", decode);
  bench::goal_at_most(add / decode, 1.0);
  fs::remove_all(root);
  return 0;
}
