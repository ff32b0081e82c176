#pragma once

// Durable file primitives shared by every area that keeps files across crashes. A file written
// with `write_durable` is, after any stop, either its old version or its new one: never empty and
// never a mixture. Each area picks its own temporary names.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/core/fs/fs.h"

namespace kestrin::fs {

// Creates the folder and every missing parent (mode before the process's umask), flushing the
// parent of each folder it makes. An existing folder is fine; an existing non-folder is EEXIST.
IoResult<void> create_dirs(Fs& fs, const Path& dir, mode_t mode = 0777);

// Flushes a folder's entries (renames, creations, removals) to stable storage.
IoResult<void> sync_dir(Fs& fs, const Path& dir);

// Writes `bytes` as `folder/name`: creates the folder, writes `folder/tmp_name` with create-new
// semantics, flushes it, renames it over the target and flushes the folder. On failure the
// temporary file is removed (best effort). `in_place`, when given, is set once the rename has
// happened: a failure after that (the folder flush) leaves the new content at the target although
// the call reports the error. `mode` is the new file's (before the process's umask): 0600 keeps
// a file that holds secrets from other users from its first byte.
IoResult<void> write_durable(Fs& fs, const Path& folder, std::string_view name,
                             std::string_view bytes, std::string_view tmp_name,
                             bool* in_place = nullptr, mode_t mode = 0666);

// The same in a folder already open as `folder` (for reading, so it can be flushed): every step
// names its file relative to that descriptor and follows no link, so a folder on the way swapped
// for a link afterwards cannot redirect the write (the store's files, which the page names).
IoResult<void> write_durable_at(Fs& fs, int folder, std::string_view name, std::string_view bytes,
                                std::string_view tmp_name, bool* in_place = nullptr,
                                mode_t mode = 0666);

// A file written in pieces that takes the place of `name` in a folder only once committed: the
// bytes go to `tmp_name` (created new, never through a link), and `commit` flushes them, renames
// the file over the target and flushes the folder (the same steps as write_durable_at, which is
// this in one piece). Dropped without a commit, the temporary file is removed. The folder
// descriptor is the caller's and must outlive this.
class StagedFile {
 public:
  static IoResult<StagedFile> create(Fs& fs, int folder, std::string name, std::string tmp_name,
                                     mode_t mode = 0666);
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() { discard(); }

  IoResult<void> write(const void* data, std::size_t size);
  // `in_place` as in write_durable; after any outcome the file is closed.
  IoResult<void> commit(bool* in_place = nullptr);
  // Removes the temporary file (nothing once committed).
  void discard();
  bool open() const { return static_cast<bool>(file_); }

 private:
  StagedFile(Fs& fs, int folder, File file, std::string name, std::string tmp)
      : fs_(&fs),
        folder_(folder),
        file_(std::move(file)),
        name_(std::move(name)),
        tmp_(std::move(tmp)) {}
  Fs* fs_;
  int folder_;
  File file_;
  std::string name_, tmp_;
  bool staged_ = true;  // the temporary file is there to remove
};

// Makes an absolute folder and its missing parents through `fs`, following no link on the way
// (ELOOP), flushing the parent of each folder it makes, and opens the folder for reading so the
// caller can list or flush it.
IoResult<File> create_dirs_no_follow(Fs& fs, const Path& dir, mode_t mode = 0777);

// Removes a file and flushes its folder. A file that is already gone is success (nothing is
// flushed). `removed`, when given, is set once the file is gone, even if the flush then fails.
IoResult<void> remove_durable(Fs& fs, const Path& path, bool* removed = nullptr);

// Renames without ever replacing `to` (EEXIST when it exists). Where the volume has no exclusive
// rename, checks that `to` is free (not following links) and does an ordinary rename.
IoResult<void> rename_no_replace(Fs& fs, const Path& from, const Path& to);

// Removes a file or a folder with everything in it, never following links. Missing is success.
IoResult<void> remove_tree(Fs& fs, const Path& path);

// A small file the program reads for itself before anything else can vouch for it (window state,
// records of the last run, the cookie jar): never through a link at its name (ELOOP), only a
// regular file (EINVAL for a folder, a FIFO or a device, which is never waited on), and at most
// `max_bytes` (EFBIG, told from its size before a byte is read).
IoResult<std::string> read_small_file(Fs& fs, const Path& path, std::uint64_t max_bytes);

// Reads a whole file (for small records). `extra_flags` are added to O_RDONLY (e.g. O_NOFOLLOW).
// A file longer than `max_bytes` fails with EFBIG as soon as a read passes the cap, so a huge or
// growing file never fills memory.
IoResult<std::string> read_file(Fs& fs, const Path& path, int extra_flags = 0,
                                std::uint64_t max_bytes = UINT64_MAX);
// The rest of an open file from its current position, with the same cap.
IoResult<std::string> read_all(Fs& fs, int fd, std::uint64_t max_bytes = UINT64_MAX);

// Writes a file in place, flushed: creates it (mode before the umask) or truncates it, writes
// every byte, flushes it to stable storage, closes it. Not atomic: a stop part-way leaves a
// short file, so use it for files whose readers check them, or write a temporary name with it.
// The failure says which step failed, for callers whose messages differ by step.
struct WriteStepError {
  enum class Step { kOpen, kWrite, kFlush };
  Step step;
  IoError error;
};
std::expected<void, WriteStepError> write_synced(Fs& fs, const Path& path, std::string_view bytes,
                                                 mode_t mode = 0666);
// Reads the rest of an open file into `buf` from its start, growing it as needed and never
// shrinking it, so one buffer serves a whole folder of records; gives the number of bytes read.
// Past `max_bytes` it fails with EFBIG.
IoResult<std::size_t> read_rest(Fs& fs, int fd, std::string& buf,
                                std::uint64_t max_bytes = UINT64_MAX);

}  // namespace kestrin::fs
