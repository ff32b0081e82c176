#pragma once

// The content-addressed object store: `objects/sha256/<first two digits>/<64 digits>`, each object
// a plain file whose content hashes to its name, made once and never written again. Damaged
// objects are moved to `objects/quarantine/<digits>.<n>`, never deleted.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/library/fsutil.h"
#include "lib/library/shared_work.h"

namespace kestrin::library {

class ObjectStore {
 public:
  // With a pool, staging re-reads the staged file on a pool thread right behind the copy.
  ObjectStore(fs::Fs& fs, Path root, BlockingPool pool = {})
      : fs_(fs), root_(std::move(root)), pool_(std::move(pool)) {}

  struct Staged {
    Path path;
    std::string hex;
    std::uint64_t bytes = 0;
  };

  Path object_path(std::string_view hex) const;
  Path objects_dir() const { return root_ / "objects" / "sha256"; }
  Path quarantine_dir() const { return root_ / "objects" / "quarantine"; }

  // Copies the open source into a new staging file while hashing, flushes it and reads it back.
  // Throws io (also when the staging path exists) or hash-mismatch.
  Staged stage(fs::File src, const Path& staging_path);
  // Hashes the file from disk and compares. Throws io or hash-mismatch
  // "staged file changed between write and re-read (sha256:...)".
  Staged check_staged(const Path& path, std::string_view hex, std::uint64_t size);
  // Publishes by hard link (copy where linking is impossible); an existing object with the right
  // content makes it a no-op; one with other content is quarantined (at most three times, then
  // corrupt "object {} keeps reappearing with the wrong content"). Removes the staging file.
  void publish(const Staged& staged);
  // Re-hashes the object; returns its size. not-found, or hash-mismatch after quarantining it.
  std::uint64_t verify(std::string_view hex);
  void quarantine(const Path& object, std::string_view hex);

  fs::IoResult<void> link_or_copy(const Path& from, const Path& to);
  fs::IoResult<void> copy_new(const Path& from, const Path& to);
  fs::IoResult<void> rename_no_replace(const Path& from, const Path& to);
  // Removes a staging file; a missing one is fine.
  void remove_staged(const Path& path);

 private:
  // Creates a folder of the store with the folders missing above it (up to the library root) and
  // flushes the parent of each one it made.
  void make_store_folder(const Path& dir);

  fs::Fs& fs_;
  Path root_;
  BlockingPool pool_;
};

}  // namespace kestrin::library
