#pragma once

// The one seam through which crash-sensitive file work goes (library, EP-2350, stems). Code that
// must survive a stop at any instant calls only `Fs`, so tests can fail or "crash" any call
// (`FaultFs`) and check what is left on disk.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::fs {

using Path = std::filesystem::path;

// A failed file call: an errno with the platform's text, a message of our own, or a fault that a
// test injected (see FaultFs).
struct IoError {
  int code = 0;         // errno; 0 for a message-only error or an injected fault
  std::string message;  // message-only errors
  std::string fault;    // non-empty: the name of the injected fault point

  static IoError from_errno(int code) { return IoError{code, {}, {}}; }
  static IoError from_message(std::string message) { return IoError{0, std::move(message), {}}; }
  static IoError injected(std::string point) { return IoError{0, {}, std::move(point)}; }

  // "No such file or directory (os error 2)" for an errno, else the message (or the fault point).
  std::string text() const;
  bool not_found() const { return code == ENOENT; }
  bool exists() const { return code == EEXIST; }
  bool is_fault() const { return !fault.empty(); }
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(int code) {
  return std::unexpected(IoError::from_errno(code));
}

struct FileStat {
  std::uint64_t size = 0;
  mode_t mode = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t links = 1;    // names the file has (hard links)
  std::int64_t mtime_ms = 0;  // milliseconds since the Unix epoch (negative before it)
  // The same to the nanosecond, for records that must notice any change of the time at all.
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;

  bool is_regular() const;
  bool is_dir() const;
  bool is_symlink() const;
};

// A folder entry as the listing gives it: its type read without following a link, or 0 where
// the volume does not say (the caller then asks with lstat).
struct DirEntry {
  std::string name;
  mode_t type = 0;  // S_IFREG, S_IFDIR, S_IFLNK, ... or 0

  bool known() const { return type != 0; }
  bool is_regular() const;
};

struct VolumeStat {
  std::uint64_t fragment_size = 0;
  std::uint64_t block_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t blocks_available = 0;  // to unprivileged users
};

// Every call retries EINTR itself. Descriptors are always opened close-on-exec. The calls that
// change what is on disk (write_all, pwrite_all, truncate, sync, mkdir, rename, rename_noreplace,
// link, unlink, rmdir) are the "mutating" calls that FaultFs counts.
class Fs {
 public:
  virtual ~Fs() = default;

  // open(2) with O_CLOEXEC added; returns the descriptor.
  virtual IoResult<int> open(const Path& path, int flags, mode_t mode = 0666) = 0;
  virtual void close(int fd) = 0;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual IoResult<std::size_t> read(int fd, void* buf, std::size_t size) = 0;
  virtual IoResult<std::size_t> pread(int fd, void* buf, std::size_t size, std::uint64_t off) = 0;
  // Writes every byte (short writes continue where they stopped).
  virtual IoResult<void> write_all(int fd, const void* data, std::size_t size) = 0;
  // The strongest flush the platform has for a file or a folder descriptor.
  virtual IoResult<void> sync(int fd) = 0;
  virtual IoResult<FileStat> fstat(int fd) = 0;
  virtual IoResult<FileStat> stat(const Path& path) = 0;   // follows links
  virtual IoResult<FileStat> lstat(const Path& path) = 0;  // does not
  virtual IoResult<VolumeStat> statvfs(const Path& path) = 0;
  // Entry names of a folder, without "." and "..", in no particular order.
  virtual IoResult<std::vector<std::string>> list_dir(const Path& path) = 0;
  // The same with each entry's type where the listing carries it (saves a lookup per entry in
  // large folders). The default lists through list_dir and leaves every type unknown.
  virtual IoResult<std::vector<DirEntry>> list_dir_typed(const Path& path);
  virtual IoResult<void> mkdir(const Path& path, mode_t mode = 0777) = 0;
  virtual IoResult<void> rename(const Path& from, const Path& to) = 0;
  // Fails with EEXIST when `to` exists; EINVAL/ENOTSUP/ENOSYS when the volume cannot do it (see
  // rename_no_replace in durable.h for the fallback).
  virtual IoResult<void> rename_noreplace(const Path& from, const Path& to) = 0;
  virtual IoResult<void> link(const Path& from, const Path& to) = 0;
  virtual IoResult<void> unlink(const Path& path) = 0;
  virtual IoResult<void> rmdir(const Path& path) = 0;
  // flock(LOCK_EX | LOCK_NB); EWOULDBLOCK when another open file holds it.
  virtual IoResult<void> lock_exclusive(int fd) = 0;
  // realpath(3).
  virtual IoResult<Path> canonical(const Path& path) = 0;

  // ---- Calls that follow no link, for files outside the program's own folders ----
  // A path checked once (made real and found inside an allowed folder) must not lead elsewhere
  // when a folder on it is swapped for a link before the file is used: open the folder with
  // `open_no_links`, then name the file relative to it. The defaults call the system (through
  // no_follow.h).

  // Opens an absolute path following no link in any part of it (ELOOP when a part is a link;
  // EINVAL for a relative path or a "." or ".." part).
  virtual IoResult<int> open_no_links(const Path& path, int flags, mode_t mode = 0666);
  // In the folder open as `dir`, never following a link at `name` (one path component).
  virtual IoResult<FileStat> lstat_at(int dir, const std::string& name);
  virtual IoResult<int> open_at(int dir, const std::string& name, int flags, mode_t mode = 0666);
  virtual IoResult<void> rename_at(int dir, const std::string& name, const Path& to);
  virtual IoResult<void> rename_at(int from_dir, const std::string& from, int to_dir,
                                   const std::string& to);
  virtual IoResult<void> unlink_at(int dir, const std::string& name);
  // mkdirat(2) and unlinkat(2) of a folder: mutating calls, like mkdir and rmdir.
  virtual IoResult<void> mkdir_at(int dir, const std::string& name, mode_t mode = 0777);
  virtual IoResult<void> rmdir_at(int dir, const std::string& name);

  // ---- Hints: they change how fast, never what ends up on disk (the defaults do nothing) ----
  // The file is about to be read from start to end.
  virtual void advise_sequential(int fd);
  // Starts writing back the given range of a file being written, so the flush at its end has
  // less left to wait for. Not a flush: nothing is promised to be on stable storage.
  virtual void start_writeback(int fd, std::uint64_t off, std::uint64_t len);

  // ---- Calls for files rewritten in place (capture takes keep their header current) ----
  // Writes every byte at `off` without moving the file position.
  virtual IoResult<void> pwrite_all(int fd, const void* data, std::size_t size, std::uint64_t off);
  // ftruncate(2).
  virtual IoResult<void> truncate(int fd, std::uint64_t size);

  // Drops the file's cached pages, so the next read comes from the device itself rather than
  // from memory (a read-back that checks what a removable disk really holds). Call after a flush:
  // only clean pages are dropped.
  virtual IoResult<void> drop_cached_pages(int fd);
};

// The real file system.
class PosixFs final : public Fs {
 public:
  IoResult<int> open(const Path& path, int flags, mode_t mode) override;
  void close(int fd) override;
  IoResult<std::size_t> read(int fd, void* buf, std::size_t size) override;
  IoResult<std::size_t> pread(int fd, void* buf, std::size_t size, std::uint64_t off) override;
  IoResult<void> write_all(int fd, const void* data, std::size_t size) override;
  IoResult<void> sync(int fd) override;
  IoResult<FileStat> fstat(int fd) override;
  IoResult<FileStat> stat(const Path& path) override;
  IoResult<FileStat> lstat(const Path& path) override;
  IoResult<VolumeStat> statvfs(const Path& path) override;
  IoResult<std::vector<std::string>> list_dir(const Path& path) override;
  IoResult<std::vector<DirEntry>> list_dir_typed(const Path& path) override;
  void advise_sequential(int fd) override;
  void start_writeback(int fd, std::uint64_t off, std::uint64_t len) override;
  IoResult<void> mkdir(const Path& path, mode_t mode) override;
  IoResult<void> rename(const Path& from, const Path& to) override;
  IoResult<void> rename_noreplace(const Path& from, const Path& to) override;
  IoResult<void> link(const Path& from, const Path& to) override;
  IoResult<void> unlink(const Path& path) override;
  IoResult<void> rmdir(const Path& path) override;
  IoResult<void> lock_exclusive(int fd) override;
  IoResult<Path> canonical(const Path& path) override;
};

std::shared_ptr<Fs> posix_fs();  // one shared instance

// Owns a descriptor opened through an Fs (or by the process itself); closes it on every path.
class File {
 public:
  File() = default;
  File(Fs& fs, int fd) : fs_(&fs), fd_(fd) {}
  explicit File(int fd) : File(*posix_fs(), fd) {}
  File(File&& o) noexcept : fs_(o.fs_), fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  static IoResult<File> open(Fs& fs, const Path& path, int flags, mode_t mode = 0666);
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  Fs* fs_ = nullptr;
  int fd_ = -1;
};

}  // namespace kestrin::fs
