/*
 * Answers request paths from a table of brotli-compressed files held in memory. A path is cut down
 * to a key, looked up, retried under fallback names, and only the record that wins is
 * decompressed. Nothing is cached, so each answer pays for its own decompression. HTML answers
 * also carry a policy text built from the script hashes of the page that was found. The service
 * holds the table by reference, so the table must outlive it.
 */
#include "platform/core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>

#include "platform/core/log.h"

namespace kestrin {

AssetService::AssetService(const AssetTable& table, PolicyBuilder policy)
    : table_(table), policy_(std::move(policy)) {}

// Binary search, so it works only while the records are sorted by key in byte order. lower_bound
// gives the first key not below the wanted one, hence the equality test to tell a hit from a miss.
const AssetRecord* AssetService::find(std::string_view key) const {
  auto it = std::lower_bound(table_.records.begin(), table_.records.end(), key,
                             [](const AssetRecord& r, std::string_view k) { return r.key < k; });
  if (it == table_.records.end() || it->key != key) return nullptr;
  return &*it;
}

static Bytes decompress(const AssetRecord& r) {
  Bytes out(r.size);
  // Goes in as the buffer's capacity and comes back as the number of bytes written. A stream
  // longer than the recorded size fails to decode, and a shorter one is caught by the comparison.
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(r.compressed.size(), r.compressed.data(), &out_size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != r.size) {
    throw std::runtime_error("embedded asset is damaged: " + std::string(r.key));
  }
  return out;
}

std::optional<Bytes> AssetService::get(std::string_view key) const {
  const AssetRecord* r = find(key);
  if (!r) return std::nullopt;
  return decompress(*r);
}

void AssetService::iter(const std::function<void(std::string_view, const Bytes&)>& visit) const {
  // The bytes are a temporary that lives only for its visit; a visitor that keeps them must copy
  // them.
  for (const auto& r : table_.records) visit(r.key, decompress(r));
}

std::vector<std::string> AssetService::keys() const {
  std::vector<std::string> out;
  for (const auto& r : table_.records) out.emplace_back(r.key);
  return out;
}

std::vector<std::string> AssetService::csp_hashes(std::string_view key) const {
  std::vector<std::string> out(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& page : table_.page_hashes) {
    if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
  }
  return out;
}

std::string_view AssetService::content_type(std::string_view key) {
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension. The
  // match is case-sensitive: "PNG" falls through to the default type.
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wav", "audio/wav"},
      {"txt", "text/plain; charset=utf-8"},
      {"webp", "image/webp"},
      {"jpg", "image/jpeg"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

AssetAnswer AssetService::answer(std::string_view path) const {
  std::string key(path);
  // The query or fragment goes first, so "/?tab=2" becomes "/" and then "/index.html".
  if (auto q = key.find_first_of("?#"); q != std::string::npos) key.resize(q);
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');

  const AssetRecord* r = find(key);
  if (!r) {
    // Without its trailing slash "/notes/" tries "/notes.html" and then "/notes/index.html".
    std::string base = key.ends_with('/') ? key.substr(0, key.size() - 1) : key;
    log::debug("kestrin::assets", "Asset `{}` not found; fallback to {}.html", key, base);
    r = find(base + ".html");
    if (!r) {
      log::debug("kestrin::assets", "Asset `{}` not found; fallback to {}/index.html", key, base);
      r = find(base + "/index.html");
    }
    if (!r) {
      log::debug("kestrin::assets", "Asset `{}` not found; fallback to index.html", key);
      r = find("/index.html");
    }
  }
  AssetAnswer a;
  // Reached only when the table lacks "/index.html" too.
  if (!r) {
    a.status = 404;
    a.content_type = "text/plain; charset=utf-8";
    return a;
  }
  // From here on the found record's key counts, not the requested one: a path that fell back to
  // "/index.html" gets that page's type and hashes.
  a.key = std::string(r->key);
  a.content_type = std::string(content_type(r->key));
  a.body = decompress(*r);
  if (r->key.ends_with(".html") && policy_) a.security_policy = policy_(csp_hashes(r->key));
  return a;
}

}  // namespace kestrin
