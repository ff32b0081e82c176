/*
 * Turns the paths a request names into real absolute paths and lets them through when they lie in
 * a folder of the matching list. canonical() checks the form and resolves links, within() adds the
 * folder test, and the LibraryScope methods choose the list. The stored folders are themselves in
 * real form, which the comparison relies on, since it looks at names and not at the disk. One
 * shared mutex guards the lists: add() takes it alone, lookups share it.
 */
#include "plugins/library/scope.h"

#include <cerrno>
#include <mutex>

#include "lib/library/names.h"

namespace kestrin::library_plugin {

namespace sfs = std::filesystem;
using library::Error;
using library::ErrorKind;

namespace {

std::string shown(const sfs::path& p) {
  return library::lossy_utf8(p.native());
}

// Part by part, so "/a/bc" does not lie in "/a/b".
bool lies_in(const sfs::path& path, const sfs::path& folder) {
  // A folder lies in itself, since the loop ends once the folder's parts have matched.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    // A trailing slash yields an empty last part: "/a/b/" must still hold "/a/b/c".
    if (f->empty()) continue;
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

bool is_utf8(const std::string& bytes) {
  return library::lossy_utf8(bytes) == bytes;
}

// The system sees a path only up to a zero byte: what it resolved or found would be another file
// than the one the request names.
bool has_zero_byte(const sfs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

Error zero_byte() {
  return Error::io(fs::IoError::from_errno(EINVAL));
}

}  // namespace

namespace scope {

library::Result<sfs::path> canonical(fs::Fs& fs, const sfs::path& path) {
  if (path.empty() || path.native().front() != '/')
    return std::unexpected(Error::invalid_path(shown(path)));
  // Must come before the resolve, which would see a shortened path.
  if (has_zero_byte(path)) return std::unexpected(zero_byte());
  auto real = fs.canonical(path);
  if (!real) return std::unexpected(Error::io(real.error()));
  return *real;
}

library::Result<sfs::path> within(fs::Fs& fs, const sfs::path& path,
                                  const std::vector<sfs::path>& folders) {
  const auto in_a_folder = [&](const sfs::path& p) {
    for (const auto& f : folders)
      if (lies_in(p, f)) return true;
    return false;
  };
  auto real = canonical(fs, path);
  if (!real) {
    // Judged by what it names when it cannot be resolved: "not found" against "out of scope"
    // would tell a page which files exist outside the folders it may use.
    if (real.error().kind() == ErrorKind::kIo && !in_a_folder(path.lexically_normal()))
      return std::unexpected(Error(ErrorKind::kOutOfScope, shown(path)));
    // A malformed path, or one inside the folders that fails to resolve, keeps its own error.
    return real;
  }
  if (in_a_folder(*real)) return real;
  return std::unexpected(Error(ErrorKind::kOutOfScope, shown(path)));
}

}  // namespace scope

library::Result<void> LibraryScope::add(FolderList list, const sfs::path& folder) {
  // Resolved before the lock is taken, so slow disk work does not hold up readers, and a folder
  // that fails leaves the lists as they were.
  auto real = scope::canonical(*fs_, folder);
  if (!real) return std::unexpected(real.error());
  std::unique_lock lock(mu_);
  switch (list) {
    case FolderList::kCopySources:
      folders_.copy_sources.push_back(*real);
      break;
    case FolderList::kMoveSources:
      folders_.move_sources.push_back(*real);
      break;
    case FolderList::kExports:
      folders_.exports.push_back(*real);
      break;
  }
  return {};
}

Folders LibraryScope::read() const {
  // The copy is made under the lock, so the caller can use it after the lock is gone.
  std::shared_lock lock(mu_);
  return folders_;
}

library::Result<void> LibraryScope::scope_members(
    std::vector<library::MemberInput>& members) const {
  using Kind = library::MemberSource::Kind;
  // Paths are replaced as the loop goes, so on an error the members before the failing one are
  // already rewritten.
  for (auto& m : members) {
    if (m.source.kind == Kind::kStaged) continue;
    const sfs::path given(m.source.value);
    sfs::path resolved;
    if (m.source.kind == Kind::kFile) {
      library::Result<sfs::path> r;
      {
        // Held through the resolve because within() reads the list by reference.
        std::shared_lock lock(mu_);
        r = scope::within(*fs_, given, folders_.copy_sources);
      }
      if (!r) return std::unexpected(r.error());
      resolved = *r;
    } else {
      // The parent is resolved and the last name put back, so there must be one: "/" and "/in/"
      // are refused here.
      if (m.source.value.empty() || m.source.value.front() != '/' || !given.has_filename() ||
          given.parent_path() == given)
        return std::unexpected(Error::invalid_path(m.source.value));
      library::Result<sfs::path> parent;
      {
        std::shared_lock lock(mu_);
        parent = scope::within(*fs_, given.parent_path(), folders_.move_sources);
      }
      if (!parent) return std::unexpected(parent.error());
      // The final name is not resolved: a link there is refused below, never followed.
      resolved = *parent / given.filename();
      // The parent passed this check in canonical(), so what is left to catch is a zero byte in
      // the last name, before lstat sees it.
      if (has_zero_byte(resolved)) return std::unexpected(zero_byte());
      auto st = fs_->lstat(resolved);
      // A missing file passes this step; other lstat failures end the check.
      if (!st && !st.error().not_found()) return std::unexpected(Error::io(st.error()));
      if (st && !st->is_regular())
        return std::unexpected(
            Error(ErrorKind::kOutOfScope, m.source.value + " is not a plain file"));
    }
    // Tested on the resolved form, since a link with a readable name can lead to one that is not
    // UTF-8.
    if (!is_utf8(resolved.native()))
      return std::unexpected(
          Error::invalid_path(library::quoted_form(m.source.value) + " is not UTF-8"));
    m.source.value = resolved.native();
  }
  return {};
}

library::Result<sfs::path> LibraryScope::export_destination(const std::string& path) const {
  std::shared_lock lock(mu_);
  return scope::within(*fs_, path, folders_.exports);
}

}  // namespace kestrin::library_plugin
