// Writes a generated project the size of a long series with its notes:
// 10,000 documents of 200 words each (2,000,000 words) in 20 parts of 25
// chapters, into a new folder.
#include <cstdio>
#include <filesystem>

#include "common/book_gen.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_large_project <new folder>\n");
    return 2;
  }
  zazuv::bench::BookShape shape;
  shape.parts = 20;
  shape.chapters_per_part = 25;
  shape.scenes_per_chapter = 20;
  shape.words = 2'000'000;
  const auto book = zazuv::bench::generate_book(argv[1], shape);
  std::printf("%zu %llu\n", book.documents.size(), static_cast<unsigned long long>(book.words));
  return 0;
}
