/*
 * Turns the text of a take path into a path under `root_`, either for a new file or for a repair.
 * `checked` judges the text alone, without touching the disk. `create_take_path` and `recover`
 * both call it first, then resolve what the disk holds and compare that with `root_` through
 * `contains`. The comparison holds because `open` stores a canonical root and the paths compared
 * with it are canonical too.
 */
#include "lib/capture/scope.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "platform/core/fs/durable.h"
#include "platform/core/utf8.h"

namespace kestrin::capture {

namespace {

const char* const kLeadsOut = "it leads out of the recordings folder";
const char* const kNotAFile = "it isn't a file";

// A file name's extension is what follows its last dot, unless that dot is its first character.
bool has_wav_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view ext = name.substr(dot + 1);
  // The casts are needed because `tolower` is undefined for a negative char, which a byte of a
  // UTF-8 name can be.
  return ext.size() == 3 && std::tolower(static_cast<unsigned char>(ext[0])) == 'w' &&
         std::tolower(static_cast<unsigned char>(ext[1])) == 'a' &&
         std::tolower(static_cast<unsigned char>(ext[2])) == 'v';
}

// Closes a descriptor opened through the seam on every path.
struct Fd {
  fs::Fs& fs;
  // Owned by this object alone: a copy would close the same descriptor twice.
  int fd;
  ~Fd() { fs.close(fd); }
};

}  // namespace

CaptureError refused(std::string reason) {
  return CaptureError::path_refused(std::move(reason));
}

CaptureResult<TakeScope> TakeScope::open(fs::Fs& fs, const fs::Path& folder) {
  fs::Path rebuilt;
  for (const auto& part : folder) {
    // A trailing slash or "." would make `lstat` follow a link in last place, so "/rec/" and
    // "/rec/." both become "/rec" before the link check below.
    if (part.empty() || part == ".") continue;
    rebuilt /= part;
  }
  if (auto made = fs::create_dirs(fs, rebuilt); !made) return fail_io(made.error());
  auto st = fs.lstat(rebuilt);
  if (!st) return fail_io(st.error());
  if (st->is_symlink()) return fail(refused("the recordings folder is a link"));
  if (!st->is_dir()) return fail(refused("the recordings folder isn't a folder"));
  auto root = fs.canonical(rebuilt);
  if (!root) return fail_io(root.error());
  return TakeScope(std::move(*root));
}

// Compares whole path parts, not characters: "/rec2/a" isn't inside "/rec", though the text starts
// the same. The root counts as inside itself, which `recover` has to rule out separately.
bool TakeScope::contains(const fs::Path& p) const {
  auto it = p.begin();
  for (const auto& part : root_) {
    if (it == p.end() || *it != part) return false;
    ++it;
  }
  return true;
}

CaptureResult<fs::Path> TakeScope::checked(std::string_view path) {
  if (!valid_utf8(path)) return fail(refused("it isn't valid text"));
  // Comes before the look at the first character, since `front` on an empty view is undefined.
  if (path.empty()) return fail(refused("it is empty"));
  if (path.front() == '/') return fail(refused("it must be relative to the recordings folder"));
  std::string_view rest = path;
  std::string_view name;
  // Takes one name per round: "a/b.wav" gives "a", then "b.wav". The last one stays in `name` for
  // the extension check. A trailing or doubled slash shows up as an empty name.
  for (;;) {
    const auto slash = rest.find('/');
    name = rest.substr(0, slash);
    if (name.empty()) return fail(refused("it has an empty folder name"));
    if (name == ".") return fail(refused("it contains \".\""));
    if (name == "..") return fail(refused("it contains \"..\""));
    // The explicit length of 3 keeps the NUL in the set; without it the view would end before the
    // NUL.
    if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
      return fail(refused("names can't contain \":\", \"\\\" or NUL"));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  // A line break or a direction override in a take's name would make it show as another name.
  if (!printable_utf8(path)) return fail(refused("names can't contain control characters"));
  if (!has_wav_extension(name)) return fail(refused("a take must be a .wav file"));
  return fs::Path(std::string(path));
}

CaptureResult<fs::Path> TakeScope::child(const fs::Path& dir, std::string_view name) {
  fs::Path joined = dir / fs::Path(std::string(name));
  // An absolute name would replace `dir` in the join and a name with a slash would add a level;
  // both change the parent.
  if (joined.parent_path() != dir) return fail(refused(kLeadsOut));
  return joined;
}

CaptureResult<fs::Path> TakeScope::create_take_path(fs::Fs& fs, std::string_view path) const {
  auto rel = checked(path);
  if (!rel) return std::unexpected(rel.error());
  fs::Path current = root_;
  const fs::Path file_name = rel->filename();
  // `current` stays a resolved path at each step. A link to a folder inside the root is accepted,
  // but the walk goes on from its target, so the result holds no link. Folders made on the way
  // stay when a later part is refused.
  for (const auto& folder : rel->parent_path()) {
    auto next = child(current, folder.native());
    if (!next) return next;
    auto st = fs.lstat(*next);
    if (st) {
      auto real = fs.canonical(*next);
      if (!real) return fail_io(real.error());
      if (!contains(*real)) return fail(refused(kLeadsOut));
      auto target = fs.stat(*real);
      if (!target) return fail_io(target.error());
      if (!target->is_dir()) return fail(refused("part of it is a file, not a folder"));
      current = std::move(*real);
    } else if (st.error().not_found()) {
      if (auto made = fs.mkdir(*next, 0777); !made) return fail_io(made.error());
      current = std::move(*next);
    } else {
      return fail_io(st.error());
    }
  }
  auto take = child(current, file_name.native());
  if (!take) return take;
  // Anything at the name, a dangling link included, is taken. Other failures of this look are
  // left to the file's creation, which reports them.
  if (fs.lstat(*take)) return fail(refused("a file with that name already exists"));
  return take;
}

CaptureResult<wav::RepairReport> TakeScope::recover(fs::Fs& fs, std::string_view path,
                                                    const LiveTakes* live) const {
  auto rel = checked(path);
  if (!rel) return std::unexpected(rel.error());
  auto real = fs.canonical(root_ / *rel);
  if (!real) return fail_io(real.error());
  if (!contains(*real)) return fail(refused(kLeadsOut));
  // A link named like a take can resolve to the root, which `contains` accepts. Its parent, opened
  // next, would lie outside.
  if (*real == root_) return fail(refused(kNotAFile));

  // From here on the file is reached only through its checked folder, never through a link: a
  // folder swapped meanwhile fails the open instead of leading elsewhere.
  auto dir_fd = fs.open_no_links(real->parent_path(), O_RDONLY | O_DIRECTORY);
  if (!dir_fd) return fail_io(dir_fd.error());
  Fd dir{fs, *dir_fd};
  const std::string name = real->filename().native();
  auto st = fs.lstat_at(dir.fd, name);
  if (!st) return fail_io(st.error());
  if (!st->is_regular()) return fail(refused(kNotAFile));

  // The name may point to another file between the look and an open, so each descriptor is
  // compared by device and inode with what `lstat_at` saw.
  auto same_file = [&](int fd) -> CaptureResult<void> {
    auto now = fs.fstat(fd);
    if (!now) return fail_io(now.error());
    if (!now->is_regular() || now->dev != st->dev || now->ino != st->ino)
      return fail(refused(kNotAFile));
    return {};
  };

  {
    // Without O_NONBLOCK, a FIFO put at the name would block this open until a writer came.
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    auto rd = fs.open_at(dir.fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!rd) return fail(refused("it isn't a WAV file"));
    Fd reader{fs, *rd};
    if (auto same = same_file(reader.fd); !same) return std::unexpected(same.error());
    // Twelve bytes reach both tags, at offsets 0 and 8; the size between them isn't looked at.
    auto head = wav::read_exact_at(fs, reader.fd, 0, 12);
    if (!head || std::string_view(reinterpret_cast<const char*>(head->data()), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<const char*>(head->data()) + 8, 4) != "WAVE")
      return fail(refused("it isn't a WAV file"));
  }
  // A take still being written only looks cut short: its header trails its audio by design.
  if (live && live->is_live(*real, st->dev, st->ino))
    return fail(refused("it is still being recorded"));

  // Opened for writing only after the header and live checks, so a refused file was never open for
  // writing here.
  auto rw = fs.open_at(dir.fd, name, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (!rw) return fail_io(rw.error());
  Fd file{fs, *rw};
  if (auto same = same_file(file.fd); !same) return std::unexpected(same.error());
  return wav::repair(fs, file.fd);
}

}  // namespace kestrin::capture
