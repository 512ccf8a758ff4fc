// zazuv-ipc: drives the backend's commands from JSON lines.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "ipc/ipc_server.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Reading the input must never flush standard output from the reading
  // thread: the session alone writes it, under its lock.
  std::cin.tie(nullptr);
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zazuv::ipc::run(args, std::cin, STDOUT_FILENO, std::cerr);
}
