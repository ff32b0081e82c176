#include "lib/library/fsutil.h"

#include <fcntl.h>

#include <vector>

#include "lib/library/names.h"
#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/core/uuid.h"

namespace kestrin::library {

std::string record_file(std::string_view id) {
  if (!is_canonical_uuid(id))
    raise(Error::corrupt("record id " + quoted_form(id) + " is not a UUID"));
  return std::string(id) + ".json";
}

void write_durable_file(fs::Fs& fs, const Path& folder, std::string_view name,
                        std::string_view bytes, bool* in_place) {
  ok(fs::write_durable(fs, folder, name, bytes, ".tmp-" + new_uuid_v4(), in_place));
}

void remove_durable_file(fs::Fs& fs, const Path& path, bool* removed) {
  ok(fs::remove_durable(fs, path, removed));
}

void sync_folder(fs::Fs& fs, const Path& dir) {
  ok(fs::sync_dir(fs, dir));
}

void make_folders(fs::Fs& fs, const Path& dir) {
  ok(fs::create_dirs(fs, dir));
}

namespace {

// Written bytes are handed to writeback in steps this large, so the flush that follows a big
// copy waits for the last step only instead of the whole file.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

Hashed hash_loop(fs::Fs& fs, int src, int dst) {
  std::vector<std::uint8_t> buf(kHashBlock);
  Sha256 h;
  std::uint64_t count = 0, handed = 0;
  fs.advise_sequential(src);
  for (;;) {
    std::size_t n = ok(fs.read(src, buf.data(), buf.size()));
    if (n == 0) break;
    h.update(buf.data(), n);
    if (dst >= 0) ok(fs.write_all(dst, buf.data(), n));
    count += n;
    if (dst >= 0 && count - handed >= kWritebackStep) {
      fs.start_writeback(dst, handed, count - handed);
      handed = count;
    }
  }
  auto d = h.finish();
  return {to_hex(d), count};
}

}  // namespace

Hashed copy_hashing(fs::Fs& fs, fs::File src, int dst_fd) {
  return hash_loop(fs, src.fd(), dst_fd);
}

fs::IoResult<OutsideFile> open_outside(fs::Fs& fs, const Path& path) {
  if (!path.has_filename()) return std::unexpected(fs::IoError::from_errno(EINVAL));
  auto dir = fs.open_no_links(path.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  return OutsideFile{fs::File(fs, *dir), path.filename().native()};
}

Hashed hash_outside(fs::Fs& fs, const Path& path) {
  auto f = ok(open_file_no_links(fs, path, O_RDONLY | O_NONBLOCK));
  return hash_loop(fs, f.fd(), -1);
}

Hashed hash_at(fs::Fs& fs, const OutsideFile& file) {
  fs::File f(fs, ok(fs.open_at(file.dir.fd(), file.name, O_RDONLY | O_NONBLOCK)));
  return hash_loop(fs, f.fd(), -1);
}

Hashed hash_file(fs::Fs& fs, const Path& path) {
  auto f = ok(fs::File::open(fs, path, O_RDONLY));
  return hash_loop(fs, f.fd(), -1);
}

std::string hash_bytes(std::span<const std::uint8_t> bytes) {
  return to_hex(Sha256::of(bytes));
}

Result<std::string> parse_hash(std::string_view text) {
  auto bad = [&] {
    return std::unexpected(Error::invalid("not a sha256 hash: " + std::string(text)));
  };
  if (text.size() != 71 || !text.starts_with("sha256:")) return bad();
  for (char c : text.substr(7))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return bad();
  return std::string(text.substr(7));
}

}  // namespace kestrin::library
