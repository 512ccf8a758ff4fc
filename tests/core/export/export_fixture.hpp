#pragma once
// Small compile inputs and books for the export tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/export/build_book.hpp"
#include "core/export/compile_input.hpp"

namespace zazuv::testing {

// A 1x1 PNG, a 1x1 GIF and a 1x1 JPEG.
inline const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\0\x01\0\0\x05\0\x01\r\n-\xb4\0\0\0\0IEND\xae" "B`\x82",
    67);
inline const std::string kGif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff!\xf9\x04\x01\0\0\0\0,\0\0\0\0\x01\0\x01\0\0\x02\x02" "D\x01\0;",
                              43);
inline const std::string kJpeg(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43"
    "\x00\x10\x0b\x0c\x0e\x0c\x0a\x10\x0e\x0d\x0e\x12\x11\x10\x13\x18\x28\x1a\x18\x16\x16\x18\x31\x23"
    "\x25\x1d\x28\x3a\x33\x3d\x3c\x39\x33\x38\x37\x40\x48\x5c\x4e\x40\x44\x57\x45\x37\x38\x50\x6d\x51"
    "\x57\x5f\x62\x67\x68\x67\x3e\x4d\x71\x79\x70\x64\x78\x5c\x65\x67\x63\xff\xc0\x00\x0b\x08\x00\x01"
    "\x00\x01\x01\x01\x11\x00\xff\xc4\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x07\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x40\x7f\xff\xd9",
    160);

// One chapter per document, each titled by its id.
inline export_::CompileInput input_of(const std::vector<std::pair<std::string, std::string>>& docs) {
  export_::CompileInput in;
  in.project_id = "pbook001";
  in.title = "The Book";
  in.lang = "en";
  for (const auto& [id, body] : docs) {
    in.entries.push_back({false, {}, {export_::CompileGroup{{id}, id}}});
    in.docs[id] = {body, "manuscript/" + id + ".md"};
  }
  return in;
}

inline export_::ExportBook book_of(const std::string& body, CompileSuggestions s = CompileSuggestions::accept,
                                   CompileComments c = CompileComments::drop) {
  export_::CompileInput in = input_of({{"d1", body}});
  in.suggestions = s;
  in.comments = c;
  return export_::build_book(in, false, nullptr);
}

inline const std::vector<export_::Block>& blocks_of(const export_::ExportBook& b) {
  return b.divisions.at(0).chapters.at(0).scenes.at(0).blocks;
}

// True when a program can be found on PATH.
inline bool have_program(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The system's Python, where the Debian python3-* modules live.
inline std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// epubcheck as a command: Debian ships it as an executable jar.
// The JVM runs it with its quick compiler only and one collector thread: a
// check is over in seconds, long before the optimising compiler would pay.
inline std::string epubcheck() {
  if (std::filesystem::exists("/usr/bin/epubcheck") && have_program("java")) {
    return "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/bin/epubcheck";
  }
  return have_program("epubcheck") ? "epubcheck" : "";
}

// Runs a shell command; its exit status and what it printed.
inline std::pair<int, std::string> run_command(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, {}};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = ::pclose(p);
  return {WEXITSTATUS(status), out};
}

}  // namespace zazuv::testing
