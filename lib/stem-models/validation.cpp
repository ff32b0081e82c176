/*
 * Decides whether a model file can be used and keeps a note beside it that it was checked.
 * validate_model_file takes the size and first byte, sends a file that fits a catalogue ONNX entry
 * to the digest check and gives the rest to walk(), which goes from record head to record head and
 * skips the tensor values. Failures come back as text. The marker functions stand apart from the
 * checks: the caller writes a marker once the file is in place, since its modification time is
 * read at that moment, and later asks still_describes whether it holds.
 */
#include "lib/stem-models/validation.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/core/decimal_text.h"
#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_models {

namespace {

// The loader's own bounds: fewer than 2^31 values, four sizes, a name of at most 256 bytes.
constexpr std::uint64_t kMaxElements = (std::uint64_t{1} << 31) - 1;
// Also the length of the shape array in walk(), which is indexed by dimension number: raise both
// together.
constexpr std::uint32_t kMaxDims = 4;
constexpr std::uint32_t kMaxNameBytes = 256;
constexpr std::size_t kBufferBytes = 8192;
// Hashing reads 1 MiB at a time, so memory use does not grow with the model's size.
constexpr std::size_t kHashChunk = 1 << 20;
constexpr std::size_t kMarkerCap = 4096;  // four short lines; anything longer is not ours
// A pipe or device put where a model file belongs must fail its check, not hang the status.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK;

// Puts the value together from single bytes, so it does not depend on the host's byte order or on
// alignment: 34 63 6D 64 gives 0x646D6334.
std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Reads at any forward offset through one 8 KiB window, so record headers cost no system call
// each and the values between them are never read.
class WindowReader {
 public:
  // The descriptor is borrowed: the caller keeps it open while the reader is in use and closes it
  // afterwards.
  WindowReader(fs::Fs& fs, int fd) : fs_(fs), fd_(fd), buf_(kBufferBytes) {}

  // Copies n bytes from the window and refills it when the offset lies outside. A request may
  // straddle two windows: 256 bytes starting 8100 into a full window take 92 bytes, refill, then
  // take the other 164. On false, out may be partly filled.
  bool read(std::uint64_t offset, void* out, std::size_t n) {
    auto* dst = static_cast<unsigned char*>(out);
    while (n > 0) {
      // The window starts with length 0, so the first read falls in here and fills it.
      if (offset < start_ || offset >= start_ + len_) {
        auto got = fs_.pread(fd_, buf_.data(), buf_.size(), offset);
        // End of file counts as failure, since the caller asked for exactly n bytes. It also keeps
        // the loop from spinning on empty reads.
        if (!got || *got == 0) return false;
        start_ = offset;
        // pread may return less than a full window, so the length is what came back, not the
        // buffer's size.
        len_ = *got;
      }
      const std::size_t at = static_cast<std::size_t>(offset - start_);
      const std::size_t take = std::min(n, len_ - at);
      std::copy_n(buf_.data() + at, take, dst);
      dst += take;
      offset += take;
      n -= take;
    }
    return true;
  }

 private:
  fs::Fs& fs_;
  int fd_;
  std::vector<unsigned char> buf_;
  std::uint64_t start_ = 0;
  std::size_t len_ = 0;
};

// Reads at offset 0 without moving the file position. An empty file gives none.
std::optional<unsigned char> first_byte(fs::Fs& fs, int fd) {
  unsigned char b = 0;
  auto got = fs.pread(fd, &b, 1, 0);
  if (!got || *got != 1) return std::nullopt;
  return b;
}

// The walk refuses what the loader refuses, so a pack that passes it loads: at most four sizes,
// each at least 1, fewer than 2^31 values, a name of 1 to 256 bytes; for the packs the network
// reads, every name one of its tensors with exactly its shape, and every one of them present.
std::expected<GgmlPack, std::string> walk(fs::Fs& fs, int fd, std::uint64_t size,
                                          const PackLayout& layout) {
  // Two kinds of refusal: not_a_pack for content a pack cannot have, damaged for a file that ends
  // too early or lacks a tensor.
  const auto not_a_pack = [] { return std::unexpected(std::string(kNotAPackText)); };
  const auto damaged = [] { return std::unexpected(std::string(kDamagedPackText)); };
  if (size < 8) return not_a_pack();
  WindowReader r(fs, fd);
  unsigned char word[8];
  if (!r.read(0, word, 4)) return not_a_pack();
  GgmlPack kind;
  switch (le32(word)) {
    case kMagic4Stems:
      kind = GgmlPack::four_stems;
      break;
    case kMagic6Stems:
      kind = GgmlPack::six_stems;
      break;
    case kMagicOlder:
      kind = GgmlPack::older;
      break;
    default:
      return not_a_pack();
  }
  // The older format is never loaded (its import is refused for what it is): only its records'
  // structure is walked.
  const std::vector<stemnet::tensor_shape>* table =
      kind == GgmlPack::four_stems  ? &layout.four_stems
      : kind == GgmlPack::six_stems ? &layout.six_stems
                                    : nullptr;
  // Maps a tensor's name to its expected shape and a mark for having been seen. The keys are views
  // of the names in the layout, so the layout must stay unchanged while the walk runs.
  std::unordered_map<std::string_view, std::pair<const stemnet::tensor_shape*, bool>> wanted;
  if (table)
    for (const auto& t : *table) wanted.emplace(t.name, std::pair{&t, false});
  std::string name;
  std::uint64_t offset = 4;
  // One record per turn: number of sizes, name length, the sizes, the name, then two bytes per
  // value. Shape {2, 3} named "encoder.0.conv.weight" takes 8 + 8 + 21 + 12 = 49 bytes, so a first
  // record at offset 4 ends at 53.
  for (;;) {
    // A pack needs at least one record: a file of 8 bytes with a good magic fails here, as 4 + 8 >
    // 8.
    if (offset + 8 > size) return damaged();
    if (!r.read(offset, word, 8)) return damaged();
    offset += 8;
    const std::uint32_t dims = le32(word);
    const std::uint32_t name_len = le32(word + 4);
    // Must come before the loop and the resize below: it keeps shape[d] within its four slots and
    // the name within 256 bytes, whatever the file claims.
    if (dims > kMaxDims || name_len == 0 || name_len > kMaxNameBytes) return not_a_pack();
    // Unused sizes stay 1, so a record with no sizes is a scalar with one value, and shapes
    // written with or without trailing ones compare equal.
    std::array<std::int32_t, 4> shape{1, 1, 1, 1};
    std::uint64_t elements = 1;
    for (std::uint32_t d = 0; d < dims; ++d) {
      if (offset + 4 > size) return damaged();
      if (!r.read(offset, word, 4)) return damaged();
      offset += 4;
      const auto dim = static_cast<std::int32_t>(le32(word));
      // Read as signed, so a word with its top bit set is negative and refused here, before the
      // cast to unsigned could make it huge.
      if (dim <= 0) return not_a_pack();
      elements *= static_cast<std::uint64_t>(dim);  // below 2^31 × 2^31: no overflow
      if (elements > kMaxElements) return not_a_pack();
      shape[d] = dim;
    }
    if (offset + name_len > size) return damaged();
    name.resize(name_len);
    if (!r.read(offset, name.data(), name_len)) return damaged();
    if (table) {
      const auto it = wanted.find(name);
      if (it == wanted.end() || it->second.first->dims != shape) return not_a_pack();
      it->second.second = true;
    }
    // At most 2^32 + 256 bytes past an offset below the file's size: no overflow.
    const std::uint64_t end = offset + name_len + 2 * elements;
    // Checked against the file's size alone; the values themselves are not read.
    if (end > size) return damaged();
    // The one way to success: the last record ends exactly where the file does. Stray bytes after
    // it are taken for a new record and fail.
    if (end == size) break;
    offset = end;
  }
  // Empty for the older format, which therefore passes on structure alone.
  for (const auto& [_, entry] : wanted)
    if (!entry.second) return damaged();  // a tensor the network reads is missing
  return kind;
}

// Digits with at most one leading plus; blanks, signs and empty text give none.
std::optional<unsigned __int128> parse_u128(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned __int128 next = v * 10 + static_cast<unsigned>(c - '0');
    // If the product wrapped past 128 bits, dividing by 10 no longer gives the previous value,
    // which is how overflow is noticed.
    if (next / 10 != v) return std::nullopt;
    v = next;
  }
  return v;
}

// Collects digits from the last to the first and turns them round: 120 is built as "021". Zero
// needs its own line, since the loop would give an empty string.
std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

std::optional<std::uint32_t> pack_stem_count(GgmlPack pack) {
  switch (pack) {
    case GgmlPack::four_stems:
      return 4;
    case GgmlPack::six_stems:
      return 6;
    case GgmlPack::older:
      break;
  }
  return std::nullopt;
}

bool same_digest(std::string_view a, std::string_view b) {
  // The length test comes first because std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::expected<std::string, std::string> sha256_file(fs::Fs& fs, const fs::Path& path) {
  auto file = fs::File::open(fs, path, kReadFlags);
  if (!file) {
    // A path's bytes need not be valid UTF-8, so they are converted before they go into a message.
    return std::unexpected(fmt::format("Failed to open '{}': {}",
                                       kestrin::lossy_utf8(path.string()), file.error().text()));
  }
  fs.advise_sequential(file->fd());
  kestrin::Sha256 hash;
  std::vector<unsigned char> buf(kHashChunk);
  for (;;) {
    auto got = fs.read(file->fd(), buf.data(), buf.size());
    if (!got) {
      return std::unexpected(fmt::format("Failed to read '{}': {}",
                                         kestrin::lossy_utf8(path.string()), got.error().text()));
    }
    // Reads may return less than a full chunk; zero alone marks the end of the file.
    if (*got == 0) break;
    hash.update(buf.data(), *got);
  }
  return kestrin::to_hex(hash.finish());
}

std::optional<std::uint32_t> read_magic(fs::Fs& fs, const fs::Path& path) {
  auto file = fs::File::open(fs, path, kReadFlags);
  if (!file) return std::nullopt;
  unsigned char b[4];
  auto got = fs.pread(file->fd(), b, 4, 0);
  if (!got || *got != 4) return std::nullopt;
  return le32(b);
}

bool looks_like_onnx(fs::Fs& fs, const fs::Path& path) {
  auto file = fs::File::open(fs, path, kReadFlags);
  if (!file) return false;
  // An empty or unreadable file gives none here, which compares unequal to 0x08.
  return first_byte(fs, file->fd()) == 0x08;
}

std::expected<GgmlPack, std::string> validate_ggml_structure(fs::Fs& fs, const fs::Path& path,
                                                             const PackLayout& layout) {
  auto file = fs::File::open(fs, path, kReadFlags);
  if (!file) return std::unexpected(kUnreadableText);
  // The size comes from the open descriptor, so it belongs to the file being walked even if the
  // path is replaced meanwhile.
  auto st = fs.fstat(file->fd());
  if (!st) return std::unexpected(kUnreadableText);
  return walk(fs, file->fd(), st->size, layout);
}

std::expected<std::string, std::string> validate_onnx_file(fs::Fs& fs, const fs::Path& path,
                                                           const ModelSpec& spec) {
  auto st = fs.stat(path);
  if (!st) return std::unexpected(kUnreadableText);
  // The cheap tests go first: a file of the wrong size or first byte is refused without hashing
  // it.
  if (st->size == spec.size_bytes() && looks_like_onnx(fs, path)) {
    auto digest = sha256_file(fs, path);
    // A read failure here keeps sha256_file's own message, which names the path and the error.
    if (!digest) return digest;
    if (same_digest(*digest, spec.sha256())) return digest;
  }
  return std::unexpected(kNotCatalogueOnnxText);
}

std::expected<ValidModel, std::string> validate_model_file(fs::Fs& fs, const Catalogue& catalogue,
                                                           const fs::Path& path) {
  auto file = fs::File::open(fs, path, kReadFlags);
  if (!file) return std::unexpected(kUnreadableText);
  auto st = fs.fstat(file->fd());
  if (!st) return std::unexpected(kUnreadableText);
  const std::uint64_t size = st->size;
  const bool onnx_byte = size != 0 && first_byte(fs, file->fd()) == 0x08;
  for (const ModelSpec& spec : catalogue.specs()) {
    if (spec.format() != ModelFormat::onnx || spec.size_bytes() != size) continue;
    if (onnx_byte) {
      auto digest = validate_onnx_file(fs, path, spec);
      // With a matching size and first byte, the digest settles it: a mismatch is returned at once
      // and the pack walk is not tried.
      if (!digest) return std::unexpected(digest.error());
      // The result points into the catalogue and must not outlive it.
      return OnnxFile{*digest, &spec};
    }
    // The size fits an ONNX entry but the first byte does not, so the file is walked as a pack.
    break;
  }
  auto walked = walk(fs, file->fd(), size, catalogue.pack_layout());
  if (!walked) {
    // An ONNX file is told apart from a broken pack, so the user learns what the file really is.
    if (onnx_byte) return std::unexpected(kNotCatalogueOnnxText);
    return std::unexpected(walked.error());
  }
  return *walked;
}

fs::Path verified_marker_path(const fs::Path& model_path) {
  fs::Path p = model_path;
  // Appends to the whole name and keeps the extension: model.bin gives model.bin.verified.
  p += ".verified";
  return p;
}

std::optional<unsigned __int128> file_modified_ns(fs::Fs& fs, const fs::Path& path) {
  auto st = fs.stat(path);
  // A negative time would become a huge number in the unsigned cast below.
  if (!st || st->mtime_sec < 0) return std::nullopt;
  return static_cast<unsigned __int128>(st->mtime_sec) * 1000000000u + st->mtime_nsec;
}

std::optional<VerifiedMarker> read_verified_marker(fs::Fs& fs, const fs::Path& model_path) {
  auto file = fs::File::open(fs, verified_marker_path(model_path), kReadFlags);
  if (!file) return std::nullopt;
  // One byte more than the cap, so a longer file shows itself: 4096 bytes are accepted, 4097 are
  // refused.
  std::string text(kMarkerCap + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    auto got = fs.read(file->fd(), text.data() + have, text.size() - have);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    have += *got;
  }
  if (have > kMarkerCap) return std::nullopt;
  text.resize(have);
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  // A newline at the very end adds no empty line, and a last line without one still counts.
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    lines.push_back(kestrin::trim_ascii_space(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty() || lines[0].empty()) return std::nullopt;
  VerifiedMarker m;
  const auto version = kestrin::parse_decimal_u64(lines[0]);
  if (!version || *version > UINT32_MAX) {
    // The older marker: one line holding the digest.
    m.sha256 = std::string(lines[0]);
    return m;
  }
  m.version = static_cast<std::uint32_t>(*version);
  const auto size = lines.size() > 1 ? kestrin::parse_decimal_u64(lines[1]) : std::nullopt;
  if (!size || lines.size() < 3 || lines[2].empty()) return std::nullopt;
  m.size = *size;
  m.sha256 = std::string(lines[2]);
  // Without a readable time the marker is still returned, but still_describes refuses it. Lines
  // after the fourth are ignored.
  if (lines.size() > 3) m.modified_ns = parse_u128(lines[3]);
  return m;
}

void write_verified_marker(fs::Fs& fs, const fs::Path& model_path, std::uint64_t size,
                           const std::string& sha256) {
  // The leading 4 is the version still_describes demands, so change both together. A time that
  // cannot be read is written as 0.
  const std::string text = fmt::format("4\n{}\n{}\n{}\n", size, sha256,
                                       u128_text(file_modified_ns(fs, model_path).value_or(0)));
  // O_NOFOLLOW keeps the write from going through a symbolic link at the marker's path, and
  // O_NONBLOCK keeps the open from waiting on a pipe there.
  auto file = fs::File::open(fs, verified_marker_path(model_path),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (!file) return;
  (void)fs.write_all(file->fd(), text.data(), text.size());
}

bool still_describes(const VerifiedMarker& marker, fs::Fs& fs, const fs::Path& model_path,
                     std::uint64_t current_size) {
  // A missing time is refused first. Otherwise a marker without one and a file whose time cannot
  // be read would both be empty and compare equal.
  if (marker.version != 4 || marker.size != current_size || !marker.modified_ns) return false;
  return file_modified_ns(fs, model_path) == marker.modified_ns;
}

}  // namespace vantorel_stem_models
