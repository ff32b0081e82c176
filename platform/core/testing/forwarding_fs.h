/*
 * Passes file system calls straight through to one shared object, arguments and results unchanged.
 * A derived class replaces a single call and can still reach the real one through `in`. Only calls
 * made on the derived object are seen: whatever `in` does internally stays inside `in` and does
 * not come back through an override.
 */
#pragma once

#include "platform/core/fs/fs.h"

namespace kestrin::testing {

// The real file system behind every call: tests derive from it and override the one call they
// watch or break.
class ForwardingFs : public fs::Fs {
 public:
  // Not owned here, so the object must outlive this one. Being a reference, it cannot be pointed
  // at another file system later.
  fs::Fs& in = *fs::posix_fs();

  // Files are also opened through `open_no_links` and `open_at`, so a test that must see each open
  // has to override all three.
  fs::IoResult<int> open(const fs::Path& p, int f, mode_t m) override { return in.open(p, f, m); }
  // Returns nothing, so an override can watch a close but has no way to report a failure.
  void close(int fd) override { in.close(fd); }
  fs::IoResult<std::size_t> read(int fd, void* b, std::size_t n) override {
    return in.read(fd, b, n);
  }
  fs::IoResult<std::size_t> pread(int fd, void* b, std::size_t n, std::uint64_t o) override {
    return in.pread(fd, b, n, o);
  }
  // An override here misses positioned writes, which go through `pwrite_all`; breaking both kinds
  // takes two overrides.
  fs::IoResult<void> write_all(int fd, const void* d, std::size_t n) override {
    return in.write_all(fd, d, n);
  }
  fs::IoResult<void> sync(int fd) override { return in.sync(fd); }
  fs::IoResult<fs::FileStat> fstat(int fd) override { return in.fstat(fd); }
  fs::IoResult<fs::FileStat> stat(const fs::Path& p) override { return in.stat(p); }
  fs::IoResult<fs::FileStat> lstat(const fs::Path& p) override { return in.lstat(p); }
  fs::IoResult<fs::VolumeStat> statvfs(const fs::Path& p) override { return in.statvfs(p); }
  fs::IoResult<std::vector<std::string>> list_dir(const fs::Path& p) override {
    return in.list_dir(p);
  }
  fs::IoResult<void> mkdir(const fs::Path& p, mode_t m) override { return in.mkdir(p, m); }
  fs::IoResult<void> rename(const fs::Path& a, const fs::Path& b) override {
    return in.rename(a, b);
  }
  fs::IoResult<void> rename_noreplace(const fs::Path& a, const fs::Path& b) override {
    return in.rename_noreplace(a, b);
  }
  fs::IoResult<void> link(const fs::Path& a, const fs::Path& b) override { return in.link(a, b); }
  fs::IoResult<void> unlink(const fs::Path& p) override { return in.unlink(p); }
  fs::IoResult<void> rmdir(const fs::Path& p) override { return in.rmdir(p); }
  fs::IoResult<void> lock_exclusive(int fd) override { return in.lock_exclusive(fd); }
  fs::IoResult<fs::Path> canonical(const fs::Path& p) override { return in.canonical(p); }
  fs::IoResult<int> open_no_links(const fs::Path& p, int f, mode_t m) override {
    return in.open_no_links(p, f, m);
  }
  fs::IoResult<fs::FileStat> lstat_at(int dir, const std::string& name) override {
    return in.lstat_at(dir, name);
  }
  fs::IoResult<int> open_at(int dir, const std::string& name, int f, mode_t m) override {
    return in.open_at(dir, name, f, m);
  }
  // Two overloads share this name. A derived class that overrides one hides the other for calls
  // made through the derived type, unless it adds a using-declaration; calls through `fs::Fs&`
  // still find both.
  fs::IoResult<void> rename_at(int dir, const std::string& name, const fs::Path& to) override {
    return in.rename_at(dir, name, to);
  }
  fs::IoResult<void> rename_at(int from_dir, const std::string& from, int to_dir,
                               const std::string& to) override {
    return in.rename_at(from_dir, from, to_dir, to);
  }
  fs::IoResult<void> unlink_at(int dir, const std::string& name) override {
    return in.unlink_at(dir, name);
  }
  fs::IoResult<void> mkdir_at(int dir, const std::string& name, mode_t m) override {
    return in.mkdir_at(dir, name, m);
  }
  fs::IoResult<void> rmdir_at(int dir, const std::string& name) override {
    return in.rmdir_at(dir, name);
  }
  fs::IoResult<void> pwrite_all(int fd, const void* d, std::size_t n, std::uint64_t o) override {
    return in.pwrite_all(fd, d, n, o);
  }
  fs::IoResult<void> truncate(int fd, std::uint64_t size) override { return in.truncate(fd, size); }
};

}  // namespace kestrin::testing
