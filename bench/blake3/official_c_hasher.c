/* A single-threaded file hasher over the official BLAKE3 C implementation,
 * the peer of our forced AVX2 kernel: it maps the file, hashes the mapping
 * in one update and prints the hash in hex, as b3sum does. Built only for
 * the benchmarks, from the sources Debian's librust-blake3-dev ships. */

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blake3.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  if (st.st_size > 0) {
    void* p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      fprintf(stderr, "cannot map %s\n", argv[1]);
      return 1;
    }
    blake3_hasher_update(&hasher, p, (size_t)st.st_size);
    munmap(p, (size_t)st.st_size);
  }
  close(fd);
  uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, out, BLAKE3_OUT_LEN);
  for (size_t i = 0; i < BLAKE3_OUT_LEN; ++i) printf("%02x", out[i]);
  printf("\n");
  return 0;
}
