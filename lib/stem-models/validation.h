#pragma once
// Whether a model file is sound: the structure walk of a splitter pack (the layout the inference's
// weight loader reads), the check of an ONNX file against the catalogue, the file's SHA-256, and
// the ".verified" marker that spares hashing a large file again while it has not changed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "lib/stem-models/catalogue.h"
#include "platform/core/fs/fs.h"

namespace vantorel_stem_models {

namespace fs = kestrin::fs;

inline constexpr char kNotAPackText[] =
    "This file isn't a splitter pack I can read. Check you chose the right .bin file.";
inline constexpr char kDamagedPackText[] =
    "This splitter pack file looks incomplete or damaged. Get a fresh copy and try again.";
inline constexpr char kUnreadableText[] = "The selected file could not be read";
inline constexpr char kNotCatalogueOnnxText[] =
    "This ONNX file is not one of the catalogue models.  Stem Splitter only runs the exact ONNX "
    "export it was tested with; download it from the app or import that file.";

inline constexpr std::uint32_t kMagic4Stems = 0x646D6334;
inline constexpr std::uint32_t kMagic6Stems = 0x646D6336;
inline constexpr std::uint32_t kMagicOlder = 0x646D6333;

enum class GgmlPack { four_stems, six_stems, older };

struct OnnxFile {
  std::string sha256;
  const ModelSpec* spec = nullptr;
  bool operator==(const OnnxFile&) const = default;
};

using ValidModel = std::variant<GgmlPack, OnnxFile>;

// The stem count a pack's magic gives; none for the older format.
std::optional<std::uint32_t> pack_stem_count(GgmlPack pack);

// A pack whose records the network's loader would take in full: the walk refuses any record the
// loader refuses and, for the packs it reads, any name or shape outside `layout` and any tensor
// of `layout` left out.
std::expected<GgmlPack, std::string> validate_ggml_structure(fs::Fs& fs, const fs::Path& path,
                                                             const PackLayout& layout);
std::expected<std::string, std::string> validate_onnx_file(fs::Fs& fs, const fs::Path& path,
                                                           const ModelSpec& spec);
std::expected<ValidModel, std::string> validate_model_file(fs::Fs& fs, const Catalogue& catalogue,
                                                           const fs::Path& path);
// The first byte is 0x08 (an ONNX protobuf starts with its version field).
bool looks_like_onnx(fs::Fs& fs, const fs::Path& path);
// 64 lower-case hex digits, or "Failed to open '{}': {}" / "Failed to read '{}': {}".
std::expected<std::string, std::string> sha256_file(fs::Fs& fs, const fs::Path& path);
// The first four bytes as a little-endian magic; none when they cannot be read.
std::optional<std::uint32_t> read_magic(fs::Fs& fs, const fs::Path& path);

// ---- The ".verified" marker ----

struct VerifiedMarker {
  std::uint32_t version = 0;  // 4; 0 for the older one-line marker
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<unsigned __int128> modified_ns;
};

fs::Path verified_marker_path(const fs::Path& model_path);
std::optional<VerifiedMarker> read_verified_marker(fs::Fs& fs, const fs::Path& model_path);
// A failed write is ignored: the next status check hashes the file again.
void write_verified_marker(fs::Fs& fs, const fs::Path& model_path, std::uint64_t size,
                           const std::string& sha256);
// The marker was written for this very file: version 4, same size, same modification time.
bool still_describes(const VerifiedMarker& marker, fs::Fs& fs, const fs::Path& model_path,
                     std::uint64_t current_size);
// Nanoseconds since the Unix epoch; none when unreadable or before the epoch.
std::optional<unsigned __int128> file_modified_ns(fs::Fs& fs, const fs::Path& path);

// ASCII case is ignored, as the catalogue's digests may be written in either case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace vantorel_stem_models
