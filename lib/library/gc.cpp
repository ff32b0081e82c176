// Garbage collection, object reads, the free-space query and legacy markers.

#include <fcntl.h>

#include <algorithm>

#include "lib/library/impl.h"
#include "platform/core/join_text.h"
#include "platform/core/sha256.h"

namespace kestrin::library {

namespace {

// The length is compared first, and only lower-case digits pass, the same form that `parse_hash`
// returns. A name such as "AB" is therefore no object folder to `gc`, which leaves it alone.
bool is_hex(std::string_view s, std::size_t len) {
  if (s.size() != len) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Builds the set of hashes that must stay on disk, as bare 64-digit hex without the "sha256:"
// prefix, so that `gc` can look up a file name in it directly. It draws on three sources: live
// assets, recycle entries and unsettled operations. A new kind of record that names objects has to
// be added here, or its objects count as garbage.
std::set<std::string> Library::Impl::referenced_objects() const {
  std::set<std::string> out;
  auto add = [&](const std::string& hash) {
    if (auto hex = parse_hash(hash)) out.insert(std::move(*hex));
  };
  for (const auto& [id, slot] : assets)
    for (const auto& m : slot.asset.members) add(m.hash);
  for (const auto& [id, e] : entries)
    for (const auto& m : e.members()) add(m.hash);
  // An unsettled operation holds its objects even when no asset or entry names them. Once it
  // settles, only assets and entries keep them.
  for (const auto& [id, op] : ops)
    if (!op.settled())
      for (const auto& h : op.objects) add(h);
  return out;
}

// Removes those of the given objects that nothing references any more and returns how many went
// and their total size. The records must already be changed in memory when this runs, because the
// reference set is taken from there.
std::pair<std::uint64_t, std::uint64_t> Library::Impl::remove_unreferenced(
    const std::vector<std::string>& hashes) {
  // A record that could not be read may reference any object.
  if (!unreadable.empty()) return {0, 0};
  const auto referenced = referenced_objects();
  std::uint64_t count = 0, bytes = 0;
  for (const auto& h : hashes) {
    auto hex = parse_hash(h);
    if (!hex || referenced.contains(*hex)) continue;
    const Path object = store.object_path(*hex);
    // The size has to be read before the unlink. If it can't be read, the object may still be
    // removed and then counts with 0 bytes.
    auto st = fs.lstat(object);
    const std::uint64_t size = st ? st->size : 0;
    auto r = fs.unlink(object);
    if (r) {
      ++count;
      bytes += size;
    } else if (!r.error().not_found()) {
      // An object already gone is passed over uncounted, which also covers a hash listed twice.
      // Another failure ends the loop, and objects removed before it stay removed.
      raise_io(r.error());
    }
  }
  return {count, bytes};
}

// Sweeps in three passes: unreferenced objects, staging folders of operations no longer under way,
// then old uploads. One unreadable record stops all three, since its references are unknown.
GcReport Library::Impl::gc() {
  GcReport report;
  if (!unreadable.empty()) {
    report.skipped = std::to_string(unreadable.size()) +
                     " record(s) could not be read, and one of them might reference any object: " +
                     join_text(unreadable, ", ");
    return report;
  }
  const auto referenced = referenced_objects();
  const Path objects = store.objects_dir();
  for (const auto& prefix : ok(fs.list_dir(objects))) {
    if (!is_hex(prefix, 2) || !ok(fs.lstat(objects / prefix)).is_dir()) continue;
    const Path folder = objects / prefix;
    for (const auto& name : ok(fs.list_dir(folder))) {
      // Only a file whose name is a full hash starting with its folder's two digits is a
      // candidate: in folder "ab", a file named "cd…" is left untouched.
      if (!is_hex(name, 64) || name.compare(0, 2, prefix) != 0) continue;
      auto st = ok(fs.lstat(folder / name));
      if (!st.is_regular() || referenced.contains(name)) continue;
      ok(fs.unlink(folder / name));
      ++report.objects_removed;
      report.bytes_freed += st.size;
    }
    (void)fs.rmdir(folder);  // only succeeds once it is empty
  }
  const Path staging = root / "staging";
  for (const auto& name : ok(fs.list_dir(staging))) {
    if (name == "uploads" || !ok(fs.lstat(staging / name)).is_dir()) continue;
    auto op = ops.find(name);
    // Staging folders are looked up by operation id. One whose operation is settled or unknown
    // goes; an unsettled operation keeps its folder.
    if (op != ops.end() && !op->second.settled()) continue;
    ok(fs::remove_tree(fs, staging / name));
    ++report.staging_removed;
  }
  const std::uint64_t t = now();
  // The times are unsigned, so a clock reading below the age limit would wrap to a huge cutoff and
  // sweep every upload. With a cutoff of 0, nothing is old enough to remove.
  const std::uint64_t cutoff = t > kStagingAgeLimitMs ? t - kStagingAgeLimitMs : 0;
  const Path uploads = staging / "uploads";
  for (const auto& name : ok(fs.list_dir(uploads))) {
    auto st = ok(fs.lstat(uploads / name));
    // A time before the epoch counts as 0, the oldest possible, because a plain cast would turn it
    // into a far future one and keep the file.
    const std::uint64_t mtime = st.mtime_ms < 0 ? 0 : static_cast<std::uint64_t>(st.mtime_ms);
    if (mtime >= cutoff) continue;
    ok(fs.unlink(uploads / name));
    ++report.staging_removed;
  }
  return report;
}

// Reads a whole object into memory and hands it out only if its bytes match the hash.
std::vector<std::uint8_t> Library::Impl::read_object(std::string_view hash) {
  const std::string hex = value_or_raise(parse_hash(hash));
  auto f = fs::File::open(fs, store.object_path(hex), O_RDONLY);
  if (!f) {
    if (f.error().not_found()) raise(Error::not_found(object_detail(hash)));
    raise_io(f.error());
  }
  // The size is checked before anything is allocated for it: a huge (even sparse) file in the
  // store must be refused, not make the read run out of memory.
  const std::uint64_t size = ok(fs.fstat(f->fd())).size;
  if (size > kWholeReadLimit)
    raise(Error(ErrorKind::kTooLarge, object_detail(hash) + " is " + std::to_string(size) +
                                          " bytes, over " + std::to_string(kWholeReadLimit) +
                                          "; read it in chunks"));
  std::vector<std::uint8_t> bytes(size);
  std::size_t have = 0;
  for (;;) {
    // A full buffer doesn't prove the end of the file; only a read of 0 bytes does. For a
    // 1000-byte object the first read may fill the buffer, which then grows by `kHashBlock` so
    // that the next read has room to report the end.
    if (have == bytes.size()) {
      // A file that grew since its size was read is still held to the limit.
      if (bytes.size() >= kWholeReadLimit)
        raise(Error(ErrorKind::kTooLarge, object_detail(hash) + " grew past " +
                                              std::to_string(kWholeReadLimit) + " bytes"));
      bytes.resize(bytes.size() + kHashBlock);
    }
    std::size_t n = ok(fs.read(f->fd(), bytes.data() + have, bytes.size() - have));
    if (n == 0) break;
    have += n;
  }
  bytes.resize(have);
  // The hash is taken over the very bytes being returned, after the spare room is cut off, so a
  // change during the read shows up too.
  if (hash_bytes(bytes) != hex) raise(Error::hash_mismatch(object_detail(hash)));
  return bytes;
}

ObjectChunk Library::Impl::read_object_chunk(std::string_view hash, std::uint64_t offset,
                                             std::uint64_t len) {
  const std::string hex = value_or_raise(parse_hash(hash));
  const Path object = store.object_path(hex);
  auto f = fs::File::open(fs, object, O_RDONLY);
  if (!f) {
    if (f.error().not_found()) raise(Error::not_found(object_detail(hash)));
    raise_io(f.error());
  }
  const std::uint64_t size = ok(fs.fstat(f->fd())).size;
  // A reader that goes through an object from the start checks it once, on the first chunk.
  if (offset == 0 && hash_file(fs, object).hex != hex)
    raise(Error::hash_mismatch(object_detail(hash)));
  // This check must come before `size - offset` below, which would wrap for an offset past the
  // end. An offset equal to the size passes and gives an empty chunk.
  if (size < offset)
    raise(Error::invalid("offset " + std::to_string(offset) + " is past the end of object " +
                         std::string(hash) + " (" + std::to_string(size) + " bytes)"));
  ObjectChunk chunk;
  chunk.total = size;
  // With 1000 bytes in the object, offset 900 and a length of 500, at most the 100 remaining bytes
  // are asked for.
  chunk.data.resize(std::min({len, kPieceSize, size - offset}));
  std::size_t have = 0;
  while (have < chunk.data.size()) {
    std::size_t n =
        ok(fs.pread(f->fd(), chunk.data.data() + have, chunk.data.size() - have, offset + have));
    // If the file turns out shorter than its size said, the chunk is cut to what was read, while
    // `total` keeps the size seen at the start.
    if (n == 0) break;
    have += n;
  }
  chunk.data.resize(have);
  return chunk;
}

// ---- free space ---------------------------------------------------------------------------------

Result<Space> free_space(const std::filesystem::path& base, const std::optional<std::string>& path,
                         fs::Fs& fs) {
  // Resolves the path by its text alone, climbs from there to the nearest thing that exists, and
  // measures that volume. A folder not yet created can thus be asked about: with only "/data"
  // present, "a/b" under it is measured at "/data".
  return guard([&]() -> Space {
    const std::string b = base.string();
    if (b.empty() || b.front() != '/') raise(Error::invalid_path(b));
    const std::string p = path.value_or("");
    std::vector<std::string> kept;
    for (const auto& comp : Path(p)) {
      const std::string c = comp.string();
      if (comp.has_root_directory() || c == "/") raise(Error::invalid_path(p));
      if (c.empty() || c == ".") continue;
      if (c == "..") {
        // ".." may cancel only a component already kept: "a/../b" becomes "b", while "../b" would
        // climb above the base and is refused.
        if (kept.empty()) raise(Error(ErrorKind::kOutOfScope, p));
        kept.pop_back();
        continue;
      }
      kept.push_back(c);
    }
    if (!p.empty() && p.front() == '/') raise(Error::invalid_path(p));
    Path resolved = base;
    for (const auto& c : kept) resolved /= c;
    // The system would see only the part before a zero byte and measure a folder nobody asked
    // about.
    if (resolved.native().find('\0') != std::string::npos)
      raise_io(fs::IoError::from_errno(EINVAL));

    // Compares whole components, so "/data2" is not under "/data". A trailing slash on the root
    // yields an empty component, which is skipped.
    auto under = [](const Path& x, const Path& root) {
      auto xi = x.begin();
      for (auto r = root.begin(); r != root.end(); ++r, ++xi) {
        if (r->empty()) continue;
        if (xi == x.end() || *xi != *r) return false;
      }
      return true;
    };
    Path current = resolved;
    for (;;) {
      auto st = fs.stat(current);
      if (!st && !st.error().not_found()) raise_io(st.error());
      if (st) {
        if (under(current, base)) {
          // The text was checked above, but `stat` follows links, so a link inside the base could
          // still lead out. Comparing both canonical forms catches that, and also allows a base
          // that is itself reached through a link.
          auto cb = fs.canonical(base);
          auto cc = fs.canonical(current);
          if (!cb) raise_io(cb.error());
          if (!cc) raise_io(cc.error());
          if (!under(*cc, *cb)) raise(Error(ErrorKind::kOutOfScope, p));
        }
        if (!st->is_dir()) current = current.parent_path();
        break;
      }
      // A dangling link (or anything) where nothing can be followed leads out of the base.
      if (under(current, base) && fs.lstat(current)) raise(Error(ErrorKind::kOutOfScope, p));
      // The root is its own parent, so without this test the climb would never end.
      if (!current.has_parent_path() || current.parent_path() == current)
        raise_io(fs::IoError::from_message("no part of " + resolved.string() + " exists"));
      current = current.parent_path();
    }
    const fs::VolumeStat v = ok(fs.statvfs(current));
    // Volume block counts are in fragment units; the block size stands in only when no fragment
    // size is reported.
    const std::uint64_t block = v.fragment_size ? v.fragment_size : v.block_size;
    if (block == 0)
      raise_io(fs::IoError::from_message(current.string() + " reports no block size"));
    Space s;
    // Dividing first detects a product too large for 64 bits, which is then capped rather than
    // wrapped to a small number.
    s.total_bytes = v.blocks > UINT64_MAX / block ? UINT64_MAX : v.blocks * block;
    const std::uint64_t avail =
        v.blocks_available > UINT64_MAX / block ? UINT64_MAX : v.blocks_available * block;
    s.free_bytes = std::min(avail, s.total_bytes);
    return s;
  });
}

// ---- legacy markers -----------------------------------------------------------------------------

std::string marker_id(std::string_view key) {
  // The id is the first 32 hash digits cut 8-4-4-4-12, so "0123456789abcdef…" starts
  // "01234567-89ab-cdef-". The same key gives the same id each time, which is how `ensure_marker`
  // recognises a key it has already recorded.
  const std::string h = hash_bytes(key);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}

void Library::Impl::ensure_marker(const std::string& key, const std::string& entry_id) {
  const std::string id = marker_id(key);
  // The first marker for a key stands: a later call with another `entry_id` changes nothing and
  // still succeeds.
  if (markers.contains(id)) return;
  LegacyMarker m{kSchemaVersion, id, key, entry_id, now()};
  write_record("legacy", id, to_json(m), [&] { markers.insert_or_assign(id, m); });
}

// ---- the public wrappers ------------------------------------------------------------------------

Result<GcReport> Library::gc() {
  // `guard` catches only `Error`; any other exception, such as a failed allocation, passes through
  // to the caller.
  return guard([&] { return impl_->gc(); });
}
Result<std::vector<std::uint8_t>> Library::read_object(std::string_view hash) {
  return guard([&] { return impl_->read_object(hash); });
}
Result<ObjectChunk> Library::read_object_chunk(std::string_view hash, std::uint64_t offset,
                                               std::uint64_t length) {
  return guard([&] { return impl_->read_object_chunk(hash, offset, length); });
}
Result<void> Library::ensure_marker(const std::string& key, const std::string& entry_id) {
  return guard([&] { impl_->ensure_marker(key, entry_id); });
}
// Returns copies in order of marker id, not of creation.
std::vector<LegacyMarker> Library::markers() const {
  std::vector<LegacyMarker> out;
  for (const auto& [id, m] : impl_->markers) out.push_back(m);
  return out;
}

}  // namespace kestrin::library
