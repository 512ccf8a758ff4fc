#pragma once
// Bodies in the content codings a server may send: gzip, deflate (zlib) and
// br, for fakes that compress.

#include <string>
#include <string_view>

namespace zazuv::testing::net {

std::string gzip(std::string_view bytes);
std::string deflate(std::string_view bytes);
std::string brotli(std::string_view bytes);

}  // namespace zazuv::testing::net
