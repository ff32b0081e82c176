#include "tools/asset_table/asset_table_builder.h"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/core/encoding.h"
#include "platform/core/sha256.h"

namespace kestrin::tools {
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& raw, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(raw.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             raw.data(), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash(std::string_view text) {
  auto d = Sha256::of({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return "'sha256-" + to_base64(d) + "'";
}

void write_if_changed(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string old{std::istreambuf_iterator<char>(in), {}};
    if (old == content) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view html) {
  std::vector<std::string> out;
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(lower.data() + pos, tag_end - pos);
    auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string_view::npos && tag.find("\tsrc=") == std::string_view::npos)
      out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close;
  }
  return out;
}

BuiltAssetTable BuiltAssetTable::from_folder(const fs::path& folder, int quality) {
  if (!fs::is_directory(folder)) throw std::runtime_error("not a folder: " + folder.string());
  BuiltAssetTable t;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::map<std::string, std::size_t> by_digest;
  for (const auto& f : files) {
    auto raw = read_all(f);
    std::string key = "/" + fs::relative(f, folder).generic_string();
    std::string digest = to_hex(Sha256::of(raw));
    auto [it, fresh] = by_digest.emplace(digest, t.bodies_.size());
    if (fresh) t.bodies_.push_back(compress(raw, quality));
    t.entries_.push_back({key, it->second, raw.size()});
    std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
    if (key.ends_with(".js")) {
      t.script_hashes_.push_back(t.strings_.emplace_back(csp_hash(text)));
    } else if (key.ends_with(".html")) {
      std::vector<std::string_view> hashes;
      for (auto& h : inline_script_hashes(text)) hashes.push_back(t.strings_.emplace_back(h));
      t.page_hashes_raw_.emplace_back(key, std::move(hashes));
    }
  }
  std::sort(t.entries_.begin(), t.entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::sort(t.script_hashes_.begin(), t.script_hashes_.end());
  t.rebuild_view();
  return t;
}

void BuiltAssetTable::rebuild_view() {
  records_.clear();
  for (const auto& e : entries_) records_.push_back({e.key, bodies_[e.body], e.size});
  page_hashes_.clear();
  for (const auto& [key, hashes] : page_hashes_raw_) page_hashes_.push_back({key, hashes});
  view_ = AssetTable{records_, script_hashes_, page_hashes_};
}

void BuiltAssetTable::write_sources(const fs::path& out_dir) const {
  fs::create_directories(out_dir);
  std::string blob;
  std::vector<std::size_t> offsets;
  for (const auto& b : bodies_) {
    offsets.push_back(blob.size());
    blob.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  write_if_changed(out_dir / "assets_blob.bin", blob);

  std::string s;
  s += "\t.section .rodata\n\t.balign 16\n";
  s += "\t.global kestrin_assets_blob\nkestrin_assets_blob:\n";
  s += fmt::format("\t.incbin {}\n", cpp_string((out_dir / "assets_blob.bin").string()));
  s += "\t.byte 0\n\t.section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out_dir / "assets_blob.S", s);

  std::string c;
  c += "// Generated by tools/asset_table from the interface's build folder. Do not edit.\n";
  c += "#include \"platform/core/assets.h\"\n\n";
  c += "extern \"C\" const unsigned char kestrin_assets_blob[];\n\n";
  c += "namespace kestrin {\nnamespace {\n\n";
  c += "const AssetRecord* records() {\n  static const AssetRecord kRecords[] = {\n";
  for (const auto& e : entries_) {
    c += fmt::format("      {{{}, {{kestrin_assets_blob + {}, {}}}, {}}},\n", cpp_string(e.key),
                     offsets[e.body], bodies_[e.body].size(), e.size);
  }
  c += "  };\n  return kRecords;\n}\n\n";
  c += "const std::string_view kScriptHashes[] = {\n";
  for (auto h : script_hashes_) c += "    " + cpp_string(h) + ",\n";
  if (script_hashes_.empty()) c += "    \"\",\n";
  c += "};\n\n";
  std::string pages;
  for (std::size_t i = 0; i < page_hashes_raw_.size(); ++i) {
    const auto& [key, hashes] = page_hashes_raw_[i];
    c += fmt::format("const std::string_view kPage{}[] = {{", i);
    for (auto h : hashes) c += cpp_string(h) + ", ";
    c += "\"\"};\n";
    pages += fmt::format("    {{{}, {{kPage{}, {}}}}},\n", cpp_string(key), i, hashes.size());
  }
  c += "const PageHashes kPages[] = {\n" + pages + "    {\"\", {}},\n};\n\n";
  c += "}  // namespace\n\n";
  c += "const AssetTable& embedded_assets() {\n";
  c += fmt::format(
      "  static const AssetTable kTable{{{{records(), {}}}, {{kScriptHashes, {}}}, "
      "{{kPages, {}}}}};\n",
      entries_.size(), script_hashes_.size(), page_hashes_raw_.size());
  c += "  return kTable;\n}\n\n}  // namespace kestrin\n";
  write_if_changed(out_dir / "assets_table.cpp", c);
}

}  // namespace kestrin::tools
