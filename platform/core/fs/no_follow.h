#pragma once

// Opening and naming files without following links, for paths that came from outside (the page,
// a dialog, a drop). A path checked once (made real and found inside an allowed folder) must not
// lead elsewhere when a folder on it is swapped for a link before it is used: every call here
// takes each component relative to the descriptor of the folder above it and refuses a link in
// any of them (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else
// a walk that opens each folder with O_NOFOLLOW). A link anywhere gives ELOOP; a "." or ".."
// component, or a relative path where an absolute one is expected, gives EINVAL. Nothing opened
// here lies outside the folder it started from. Descriptors are close-on-exec.

#include <string>
#include <vector>

#include "platform/core/fs/fs.h"

namespace kestrin::fs {

// `rel` below the folder open as `dir` (empty: the folder itself).
IoResult<File> open_beneath(int dir, const Path& rel, int flags, mode_t mode = 0666);
// An absolute path, walked from the root.
IoResult<File> open_no_follow(const Path& path, int flags, mode_t mode = 0666);

// An entry named through its folder, the folder opened following no link: for calls on the entry
// itself (fstatat, renameat, unlinkat, mkdirat), which a folder swapped afterwards cannot
// redirect. `dir` is an O_PATH descriptor: a folder for *at calls, not for reading.
struct Entry {
  File dir;
  std::string name;  // one component
};
IoResult<Entry> open_entry(const Path& path);  // absolute, with a last component
IoResult<Entry> open_entry_beneath(int dir, const Path& rel);

// Creates each missing folder of `rel` below `dir` (an existing one is fine; a link on the way
// is ELOOP) and opens the last one for reading, so it can be listed and flushed.
IoResult<File> make_dirs_beneath(int dir, const Path& rel, mode_t mode = 0777);
IoResult<File> make_dirs_no_follow(const Path& path, mode_t mode = 0777);

// The names in a folder open as `dir` (any descriptor of it, O_PATH too), without "." and "..".
IoResult<std::vector<std::string>> list_names(int dir);

// Removes the entry `name` of the folder open as `dir`, with everything in it when it is a
// folder, never following a link (a link is removed itself). Entries that vanish meanwhile are
// fine. Every removal goes through `fs`.
IoResult<void> remove_tree_at(int dir, const std::string& name, Fs& fs = *posix_fs());

// Lets tests run the walk that kernels without openat2 take.
void use_openat2_for_tests(bool use);

}  // namespace kestrin::fs
