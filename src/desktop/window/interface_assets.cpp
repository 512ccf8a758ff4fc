/*
 * Turns a request path into a response from the compiled-in table. The path becomes a short list
 * of candidate keys; the first one that is in the table and decompresses is the answer. An HTML
 * page also has its nonce placeholders filled, and the same nonces then go into the policy header,
 * so body and header have to be made together for each response. No state is kept between
 * requests.
 */
#include "desktop/window/interface_assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "base/base64.hpp"
#include "base/os_random.hpp"
#include "base/percent.hpp"

namespace zazuv::interface {

namespace {

std::string random_nonce() {
  unsigned char bytes[16] = {};
  os_random::fill(bytes);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// Adds sources to the end of one directive of the policy.
void add_sources(std::string& policy, std::string_view directive, const std::string& sources) {
  // With nothing to add the policy stays as it was; an absent directive is not created either.
  if (sources.empty()) return;
  const std::size_t at = policy.find(directive);
  if (at == std::string::npos) return;
  // The sources go in just before the directive's semicolon, so each must bring its own leading
  // space: "font-src 'self'; " with " 'x'" becomes "font-src 'self' 'x'; ".
  std::size_t end = policy.find(';', at);
  if (end == std::string::npos) end = policy.size();
  policy.insert(end, sources);
}

}  // namespace

Nonces fill_nonces(std::string& page, const std::function<std::string()>& next) {
  Nonces out;
  std::size_t at = 0;
  while ((at = page.find(kNoncePlaceholder, at)) != std::string::npos) {
    // The nearest "<" before the placeholder tells the element: in "<script nonce=..." the tag
    // text starts with "script". A placeholder in another element is replaced too, but recorded in
    // neither list.
    const std::size_t open = page.rfind('<', at);
    std::string_view tag = open == std::string::npos ? std::string_view() : std::string_view(page).substr(open + 1);
    const std::string nonce = next();
    if (tag.starts_with("script")) out.scripts.push_back(nonce);
    else if (tag.starts_with("style")) out.styles.push_back(nonce);
    // The tag view points into the page, so it must not be used after this replacement.
    page.replace(at, kNoncePlaceholder.size(), nonce);
    at += nonce.size();
  }
  return out;
}

const AssetEntry* find_entry(const InterfaceAssets& assets, std::string_view key) {
  // The binary search relies on the table being sorted by key. It yields the first key not less
  // than the wanted one, hence the equality test afterwards.
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == assets.files.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> decompress(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  // This value only lets the loop start. The whole stream is offered at once, so a request for
  // more input means it was cut short; that ends the loop and counts as a failure.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder lowers avail_out by what it wrote: with 16000 left of 16384, 384 bytes are
    // appended.
    out.append(buffer, sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input left over after the end of the stream is as broken as a short one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::string_view media_type_for(std::string_view key) {
  struct Type {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},    {".woff2", "font/woff2"},    {".svg", "image/svg+xml"},
      {".png", "image/png"},   {".ttf", "font/ttf"},        {".json", "application/json"},
      {".wasm", "application/wasm"}, {".txt", "text/plain"}, {".ico", "image/x-icon"},
  };
  // The comparison is case-sensitive, so "/a.PNG" gets the fallback type.
  for (const Type& t : kTypes) {
    if (key.ends_with(t.ext)) return t.mime;
  }
  return "application/octet-stream";
}

std::string page_policy(std::string_view policy, const InterfaceAssets& assets, std::string_view page_key,
                        const Nonces& nonces) {
  std::string scripts;
  for (std::string_view h : assets.script_hashes) scripts += " '" + std::string(h) + "'";
  for (const PageHashes& page : assets.page_hashes) {
    if (page.key != page_key) continue;
    for (std::string_view h : page.hashes) scripts += " '" + std::string(h) + "'";
  }
  // Browsers accept an inline script whose nonce is listed here, so these must be the very values
  // written into the body.
  for (const std::string& n : nonces.scripts) scripts += " 'nonce-" + n + "'";
  std::string styles;
  for (const std::string& n : nonces.styles) styles += " 'nonce-" + n + "'";
  std::string out(policy);
  add_sources(out, "script-src", scripts);
  add_sources(out, "style-src", styles);
  return out;
}

Response serve_page(const InterfaceAssets& assets, std::string_view policy, std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // A malformed escape is kept as it stands: the key then names no file and
  // the start page answers.
  std::string path = percent::decode(raw);
  // "/" has become empty by now and means the start page. "/editor/" has become "/editor" and
  // gives the candidates "/editor", "/editor.html", "/editor/index.html" and "/index.html".
  if (path.empty()) path = "index.html";
  if (path.starts_with('/')) path.erase(0, 1);

  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    const AssetEntry* entry = find_entry(assets, key);
    if (!entry) continue;
    std::optional<std::string> body = decompress(entry->data);
    // An entry that does not decompress is passed over like a missing one, so a later candidate
    // may still answer.
    if (!body) continue;
    Response r;
    r.headers.emplace_back("Content-Type", std::string(media_type_for(key)));
    if (key.ends_with(".html")) {
      // This changes the body in place and has to come before the policy, which lists the nonces
      // it returns.
      const Nonces nonces = fill_nonces(*body, random_nonce);
      r.headers.emplace_back("Content-Security-Policy", page_policy(policy, assets, key, nonces));
    }
    r.body = std::move(*body);
    return r;
  }
  // Only a table without a readable start page gets here.
  return Response{500, {{"Content-Type", "text/plain"}}, "the interface's start page is missing"};
}

}  // namespace zazuv::interface
