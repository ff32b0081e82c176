#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/response.h"

namespace kestrin {

// One compressed asset: a key ("/index.html") and a brotli stream.
struct AssetRecord {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
  std::size_t size;  // decompressed length
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;  // "'sha256-<base64>'" of the page's inline scripts
};

// The compiled table: built from the interface's build folder by tools/asset_table.
struct AssetTable {
  std::span<const AssetRecord> records;  // sorted by key
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

struct AssetAnswer {
  int status = 200;
  std::string key;  // the asset that answered
  std::string content_type;
  Bytes body;
  std::optional<std::string> security_policy;  // for HTML
};

// Serves the embedded interface: every request of the app's own origin is answered from here.
class AssetService {
 public:
  using PolicyBuilder = std::function<std::string(const std::vector<std::string>& script_hashes)>;

  AssetService(const AssetTable& table, PolicyBuilder policy);

  std::optional<Bytes> get(std::string_view key) const;
  // Every key with its decompressed bytes.
  void iter(const std::function<void(std::string_view key, const Bytes& bytes)>& visit) const;
  std::vector<std::string> keys() const;
  // The script hashes followed by the page's own inline-script hashes.
  std::vector<std::string> csp_hashes(std::string_view key) const;

  // Answers a request path: the key itself, then "<path>.html", "<path>/index.html", and finally
  // "/index.html", so every unknown path loads the interface and its hash routes take over.
  AssetAnswer answer(std::string_view path) const;

  static std::string_view content_type(std::string_view key);

 private:
  const AssetRecord* find(std::string_view key) const;
  const AssetTable& table_;
  PolicyBuilder policy_;
};

// The table compiled into the program (generated at build time from web/build).
const AssetTable& embedded_assets();

}  // namespace kestrin
