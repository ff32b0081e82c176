#pragma once

// File primitives of the library: durable record writes and removals, record file names and
// SHA-256 content hashing. Every call goes through the library's Fs. These throw Error (the
// library's internal convention); the public Library API turns it into a Result.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/library/error.h"
#include "lib/library/shared_work.h"
#include "platform/core/fs/durable.h"
#include "platform/core/fs/fs.h"

namespace kestrin::library {

using fs::Path;

inline constexpr std::size_t kHashBlock = 262'144;  // 256 KiB

[[noreturn]] inline void raise(Error e) {
  throw e;
}
[[noreturn]] inline void raise_io(fs::IoError e) {
  throw Error::io(std::move(e));
}

template <class T>
T ok(fs::IoResult<T> r) {
  if (!r) raise_io(std::move(r.error()));
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Opens a file outside the library following no link anywhere on its path (see
// Fs::open_no_links): a path checked against the folder scope cannot be redirected afterwards.
inline fs::IoResult<fs::File> open_file_no_links(fs::Fs& fs, const Path& path, int flags) {
  auto fd = fs.open_no_links(path, flags);
  if (!fd) return std::unexpected(fd.error());
  return fs::File(fs, *fd);
}

// A file outside the library named through its folder, the folder opened following no link: a
// move or removal of a checked source cannot be redirected by a folder swapped for a link.
struct OutsideFile {
  fs::File dir;
  std::string name;
};
fs::IoResult<OutsideFile> open_outside(fs::Fs& fs, const Path& path);

// "<id>.json" for a canonical record id; otherwise corrupt "record id {} is not a UUID".
std::string record_file(std::string_view id);

// The library's durable write: a ".tmp-<uuid>" temporary beside the target. `in_place` tells,
// after a failure, whether the new content landed anyway (only the folder flush failed).
void write_durable_file(fs::Fs& fs, const Path& folder, std::string_view name,
                        std::string_view bytes, bool* in_place = nullptr);
void remove_durable_file(fs::Fs& fs, const Path& path, bool* removed = nullptr);
void sync_folder(fs::Fs& fs, const Path& dir);
void make_folders(fs::Fs& fs, const Path& dir);

struct Hashed {
  std::string hex;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
};

// How far a copy has written, for a reader that hashes the copy right behind it.
class CopyProgress {
 public:
  void advance(std::uint64_t written);
  // No more bytes come: the copy is flushed (`done`), or it failed.
  void finish(bool done);
  struct Seen {
    std::uint64_t written = 0;
    bool finished = false;
    bool done = false;
  };
  // Waits until at least `want` bytes are written or the copy has finished.
  Seen wait_for(std::uint64_t want);

 private:
  std::mutex mu_;
  std::condition_variable moved_;
  Seen seen_;
};

// Copies src into dst while hashing, in 256 KiB blocks, telling `progress` (if any) after each
// block written. With a pool, the blocks are hashed on a pool thread while the next ones are
// copied (the bytes hashed are the bytes written). Closes src; dst is neither flushed nor closed.
Hashed copy_hashing(fs::Fs& fs, fs::File src, int dst_fd, CopyProgress* progress = nullptr,
                    const BlockingPool& pool = {});
// Hashes the file at `path` from disk while a copy into it proceeds, never reading past what the
// copy has written; once the copy is flushed, reads on to the end of the file. Nothing when the
// copy failed.
std::optional<Hashed> hash_following(fs::Fs& fs, const Path& path, CopyProgress& progress);
Hashed hash_file(fs::Fs& fs, const Path& path);
// Hashes a file outside the library without following a link anywhere on its path.
Hashed hash_outside(fs::Fs& fs, const Path& path);
Hashed hash_at(fs::Fs& fs, const OutsideFile& file);
std::string hash_bytes(std::span<const std::uint8_t> bytes);
inline std::string hash_bytes(std::string_view s) {
  return hash_bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The 64 digits of a "sha256:" text; invalid "not a sha256 hash: {}" otherwise.
Result<std::string> parse_hash(std::string_view text);
inline std::string hash_text(std::string_view hex) {
  return "sha256:" + std::string(hex);
}

}  // namespace kestrin::library
