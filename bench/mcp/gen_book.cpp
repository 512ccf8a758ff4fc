// Writes the shared synthetic book (300 documents, 200,000 words, nested
// folders, CRLF and non-ASCII scenes among them) into a new folder.
#include <cstdio>
#include <filesystem>

#include "common/book_gen.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_mcp_book <new folder>\n");
    return 2;
  }
  const auto book = zazuv::bench::generate_book(argv[1]);
  std::printf("%zu %llu\n", book.documents.size(), static_cast<unsigned long long>(book.words));
  return 0;
}
