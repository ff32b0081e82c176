#include "lib/library/fsutil.h"

#include <fcntl.h>

#include <algorithm>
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

Hashed hash_loop(fs::Fs& fs, int src, int dst, CopyProgress* progress = nullptr) {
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
    if (progress) progress->advance(count);
    if (dst >= 0 && count - handed >= kWritebackStep) {
      fs.start_writeback(dst, handed, count - handed);
      handed = count;
    }
  }
  auto d = h.finish();
  return {to_hex(d), count};
}

}  // namespace

void CopyProgress::advance(std::uint64_t written) {
  {
    std::lock_guard lock(mu_);
    seen_.written = written;
  }
  moved_.notify_all();
}

void CopyProgress::finish(bool done) {
  {
    std::lock_guard lock(mu_);
    seen_.finished = true;
    seen_.done = done;
  }
  moved_.notify_all();
}

CopyProgress::Seen CopyProgress::wait_for(std::uint64_t want) {
  std::unique_lock lock(mu_);
  moved_.wait(lock, [&] { return seen_.finished || seen_.written >= want; });
  return seen_;
}

namespace {

// How far a copy runs ahead before the reader behind it, once caught up, reads on.
constexpr std::uint64_t kFollowStep = 16 * kHashBlock;

// Blocks read and written by the copier, hashed in order by whoever is free: a pool thread, or
// the copier itself when every block is waiting (so a pool that never runs the helper only
// makes the copy slower). Shared with the helper, which may start after the copy has ended.
struct HashQueue {
  // Enough in flight (8 MiB) that neither side waits out the other's wake-ups on a busy machine.
  static constexpr std::size_t kBlocks = 32;

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::vector<std::uint8_t>> blocks =
      std::vector<std::vector<std::uint8_t>>(kBlocks, std::vector<std::uint8_t>(kHashBlock));
  std::vector<std::size_t> free_blocks = [] {
    std::vector<std::size_t> all(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) all[i] = i;
    return all;
  }();
  std::vector<std::pair<std::size_t, std::size_t>> filled;  // block, bytes; oldest first
  std::size_t oldest = 0;                                   // next entry of `filled` to hash
  bool hashing = false;
  bool closed = false;
  Sha256 h;

  bool waiting() const { return oldest < filled.size(); }

  // Hashes the oldest filled block unless someone else is hashing; false when it did nothing.
  bool hash_one(std::unique_lock<std::mutex>& lock) {
    if (hashing || !waiting()) return false;
    const auto [block, n] = filled[oldest++];
    if (oldest == filled.size()) {
      filled.clear();
      oldest = 0;
    }
    hashing = true;
    lock.unlock();
    h.update(blocks[block].data(), n);
    lock.lock();
    hashing = false;
    free_blocks.push_back(block);
    changed.notify_all();
    return true;
  }

  void help() {
    std::unique_lock lock(mu);
    for (;;) {
      if (hash_one(lock)) continue;
      if (closed && !waiting()) return;
      changed.wait(lock);
    }
  }
};

Hashed copy_hashing_shared(fs::Fs& fs, int src, int dst, CopyProgress* progress,
                           const BlockingPool& pool) {
  auto q = std::make_shared<HashQueue>();
  pool([q] { q->help(); });
  std::uint64_t count = 0, handed = 0;
  auto close = [&] {
    std::unique_lock lock(q->mu);
    q->closed = true;
    q->changed.notify_all();
    // Every block hashed and no one still hashing: the digest is whole.
    while (q->waiting() || q->hashing)
      if (!q->hash_one(lock)) q->changed.wait(lock);
  };
  try {
    fs.advise_sequential(src);
    for (;;) {
      std::size_t block;
      {
        std::unique_lock lock(q->mu);
        // Once the hasher is behind, the copier waits for a quarter of the blocks rather than
        // waking for each one.
        if (q->free_blocks.empty())
          while (q->free_blocks.size() < HashQueue::kBlocks / 4)
            if (!q->hash_one(lock)) q->changed.wait(lock);
        block = q->free_blocks.back();
        q->free_blocks.pop_back();
      }
      std::vector<std::uint8_t>& buf = q->blocks[block];
      const std::size_t n = ok(fs.read(src, buf.data(), buf.size()));
      if (n == 0) {
        std::lock_guard lock(q->mu);
        q->free_blocks.push_back(block);
        break;
      }
      {
        std::lock_guard lock(q->mu);
        q->filled.emplace_back(block, n);
        q->changed.notify_all();
      }
      // Only read from here on, by the writer and the hasher alike.
      ok(fs.write_all(dst, buf.data(), n));
      count += n;
      if (progress) progress->advance(count);
      if (count - handed >= kWritebackStep) {
        fs.start_writeback(dst, handed, count - handed);
        handed = count;
      }
    }
  } catch (...) {
    close();
    throw;
  }
  close();
  return {to_hex(q->h.finish()), count};
}

}  // namespace

Hashed copy_hashing(fs::Fs& fs, fs::File src, int dst_fd, CopyProgress* progress,
                    const BlockingPool& pool) {
  if (pool) return copy_hashing_shared(fs, src.fd(), dst_fd, progress, pool);
  return hash_loop(fs, src.fd(), dst_fd, progress);
}

std::optional<Hashed> hash_following(fs::Fs& fs, const Path& path, CopyProgress& progress) {
  auto f = ok(fs::File::open(fs, path, O_RDONLY));
  std::vector<std::uint8_t> buf(kHashBlock);
  Sha256 h;
  std::uint64_t count = 0;
  fs.advise_sequential(f.fd());
  CopyProgress::Seen seen;
  for (;;) {
    // What the copy has written while it runs; to the end of the file once it is flushed. Once
    // caught up, it waits for several blocks rather than waking for each.
    if (!seen.finished && seen.written <= count) seen = progress.wait_for(count + kFollowStep);
    if (seen.finished && !seen.done) return std::nullopt;
    const std::size_t want =
        seen.finished
            ? buf.size()
            : static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), seen.written - count));
    const std::size_t n = ok(fs.read(f.fd(), buf.data(), want));
    if (n == 0) {
      if (seen.finished) break;
      // Shorter than the copy said it wrote: the end of the file once the copy is done decides.
      seen = progress.wait_for(UINT64_MAX);
      continue;
    }
    h.update(buf.data(), n);
    count += n;
  }
  return Hashed{to_hex(h.finish()), count};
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
