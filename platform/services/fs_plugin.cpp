#include "platform/services/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "platform/core/args.h"
#include "platform/core/encoding.h"
#include "platform/core/fs/durable.h"
#include "platform/core/fs/no_follow.h"
#include "platform/core/os_error.h"
#include "platform/core/url_text.h"
#include "platform/core/utf8.h"
#include "platform/core/uuid.h"
#include "platform/services/resources.h"
#include "platform/services/scopes.h"

namespace kestrin::services {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kMaxRead = std::size_t(64) << 20;  // one `read` answers at most 64 MiB
// A whole-file read travels at once and is held twice on the way: past this, the page reads in
// pieces through `open` and `read`.
constexpr std::size_t kMaxWholeFile = kMaxRead;
// Open files and line readers one page may hold; each is a descriptor of the whole process.
constexpr std::size_t kMaxOpenFiles = 256;

[[noreturn]] void fail_os(std::string_view what, const stdfs::path& path, int err) {
  throw std::runtime_error(fmt::format("failed to {} at path: {} with error: {}", what,
                                       path.string(), os_error_text(err)));
}

// The `options` object of a call, read field by field with the bridge's type errors.
class Options {
 public:
  explicit Options(const Args& args) : args_(args) {
    if (auto o = args.optional<Json>("options")) {
      if (!o->is_object()) args.fail("options", json_read::invalid_type(*o, "struct options"));
      opts_ = std::move(*o);
    }
  }
  template <class T>
  std::optional<T> get(const char* key) const {
    auto it = opts_.find(key);
    if (it == opts_.end() || it->is_null()) return std::nullopt;
    std::string err;
    auto v = json_read::Reader<T>::read(*it, err);
    if (!v) args_.fail("options", fmt::format("`{}`: {}", key, err));
    return v;
  }
  bool flag(const char* key) const { return get<bool>(key).value_or(false); }

 private:
  const Args& args_;
  Json opts_ = Json::object();
};

// The absolute path a page argument names: a path or a file: URL, relative to the base
// directory when one is given.
stdfs::path page_path(CommandCall& call, std::string_view key, std::optional<int> base_dir) {
  std::string text = call.args().required<std::string>(key);
  if (text.starts_with("file://")) {
    auto rest = std::string_view(text).substr(7);
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    auto decoded = rest.starts_with('/') ? percent_decode(rest) : std::nullopt;
    if (!decoded) call.args().fail(key, "invalid file URL");
    text = std::move(*decoded);
  }
  if (text.find('\0') != std::string::npos) call.args().fail(key, "the path holds a NUL character");
  stdfs::path path(text);
  if (base_dir) {
    auto name = base_directory_variable(*base_dir);
    auto folder = name ? scope_services(call.ctx()).vars.get(*name) : std::nullopt;
    if (!folder) throw std::runtime_error(fmt::format("unknown base directory {}", *base_dir));
    if (path.is_relative()) path = *folder / path;
  }
  if (!path.is_absolute())
    throw std::runtime_error(fmt::format("forbidden path: {} (not an absolute path)", text));
  return path;
}

stdfs::path checked(CommandCall& call, const stdfs::path& path, FinalLink final) {
  auto& services = scope_services(call.ctx());
  PathScope scope(call.scope(), services.vars, &services.picked);
  auto r = scope.check(path, final);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

stdfs::path scoped(CommandCall& call, std::string_view key, std::optional<int> base_dir,
                   FinalLink final = FinalLink::kFollow) {
  return checked(call, page_path(call, key, base_dir), final);
}

[[noreturn]] void forbidden(const stdfs::path& path) {
  throw std::runtime_error(fmt::format("forbidden path: {}", path.string()));
}

// Every path below was checked against the scope; each is opened following no link, so a link
// swapped in after the check is refused, never followed.
fs::File open_checked(const stdfs::path& path, int flags, mode_t mode, std::string_view what) {
  auto f = fs::open_no_follow(path, flags, mode);
  if (!f) {
    if (f.error().code == ELOOP) forbidden(path);
    fail_os(what, path, f.error().code);
  }
  return std::move(*f);
}

// The folder of an entry the call acts on itself (mkdir, remove, rename, exists), opened the
// same way; the entry is then named relative to it.
fs::Entry entry_checked(const stdfs::path& path, std::string_view what) {
  auto e = fs::open_entry(path);
  if (!e) {
    if (e.error().code == ELOOP) forbidden(path);
    fail_os(what, path, e.error().code);
  }
  return std::move(*e);
}

// A folder is removed or moved with everything in it: each entry must be in the scope too, or a
// top-level grant would reach files that are not granted themselves. Walked through descriptors,
// so what is checked is what is there.
void check_tree(const PathScope& scope, int dir, const std::string& name,
                const stdfs::path& folder) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  auto sub = fs::open_beneath(dir, name, O_RDONLY | O_DIRECTORY);
  if (!sub) {
    if (sub.error().code == ELOOP) forbidden(folder);
    fail_os("read directory", folder, sub.error().code);
  }
  auto names = fs::list_names(sub->fd());
  if (!names) fail_os("read directory", folder, names.error().code);
  for (const auto& n : *names) {
    const stdfs::path child = folder / n;
    if (!scope.allows(child)) forbidden(child);
    check_tree(scope, sub->fd(), n, child);
  }
}

PathScope scope_of(CommandCall& call) {
  auto& services = scope_services(call.ctx());
  return PathScope(call.scope(), services.vars, &services.picked);
}

[[noreturn]] void fail_io(std::string_view what, const stdfs::path& path, const fs::IoError& e) {
  if (e.code == ELOOP) forbidden(path);
  if (e.code != 0) fail_os(what, path, e.code);
  throw std::runtime_error(
      fmt::format("failed to {} at path: {} with error: {}", what, path.string(), e.text()));
}

// ---- writes: through the plugin's Fs, following no link ----

// A checked path opened for writing (or created): as open_checked, through `fs`.
fs::File open_for_write(fs::Fs& fs, const stdfs::path& path, int flags, mode_t mode,
                        std::string_view what) {
  auto fd = fs.open_no_links(path, flags, mode);
  if (!fd) fail_io(what, path, fd.error());
  return fs::File(fs, *fd);
}

// The folder of a checked path, open for reading (so it can be flushed), following no link.
fs::File folder_of(fs::Fs& fs, const stdfs::path& path, std::string_view what) {
  auto fd = fs.open_no_links(path.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!fd) fail_io(what, path, fd.error());
  return fs::File(fs, *fd);
}

// Beside the target, unique per write, hidden; a name too long to extend is cut first.
std::string temp_name(const stdfs::path& target) {
  std::string name = target.filename().string();
  if (name.size() > 200) name.resize(200);
  return "." + name + "." + new_uuid_v4().substr(0, 8) + ".tmp";
}

void write_fd(fs::Fs& fs, int fd, const std::uint8_t* data, std::size_t size,
              const stdfs::path& path) {
  if (auto w = fs.write_all(fd, data, size); !w) fail_io("write file", path, w.error());
}

// The bytes of a write: the raw body, or `data` of a JSON call (an array or base64 text).
Bytes write_data(CommandCall& call) {
  if (call.body()) return call.take_body();
  return read_bytes_arg(call.args(), "data");
}

Bytes read_fd(int fd, std::size_t limit, const stdfs::path& path) {
  Bytes out;
  std::uint8_t buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_os("read file", path, errno);
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

class FileHandle : public Resource {
 public:
  FileHandle(fs::File file, stdfs::path path) : file_(std::move(file)), path_(std::move(path)) {}
  // A durable write: the bytes go to a temporary file in `folder` that takes the target's place
  // at `commit`; closed before that, the target keeps what it held.
  FileHandle(fs::File folder, std::optional<fs::StagedFile> staged, stdfs::path path)
      : folder_(std::move(folder)), staged_(std::move(staged)), path_(std::move(path)) {}
  void close() override {
    std::lock_guard lock(mu);
    staged_.reset();
    file_.reset();
    folder_.reset();
  }
  int fd() const {
    if (staged_) throw std::runtime_error("the file is open for a durable write only");
    if (!file_) throw std::runtime_error("the file is closed");
    return file_.fd();
  }
  void write(fs::Fs& fs, const Bytes& data) {
    if (!staged_) return write_fd(fs, fd(), data.data(), data.size(), path_);
    if (!staged_->open()) throw std::runtime_error("the file is closed");
    if (auto w = staged_->write(data.data(), data.size()); !w)
      fail_io("write file", path_, w.error());
  }
  void commit() {
    if (!staged_ || !staged_->open())
      throw std::runtime_error(fmt::format(
          "failed to commit file at path: {} with error: not a durable write in progress",
          path_.string()));
    if (auto c = staged_->commit(); !c) fail_io("commit file", path_, c.error());
  }
  const stdfs::path& path() const { return path_; }
  std::mutex mu;

 private:
  fs::File file_;
  fs::File folder_;  // before the staged file, which names its temporary file through it
  std::optional<fs::StagedFile> staged_;
  stdfs::path path_;
};

class LineReader : public Resource {
 public:
  LineReader(fs::File f, stdfs::path path) : file(std::move(f), std::move(path)) {}
  void close() override { file.close(); }
  // The next line without its line ending, or nullopt at the end.
  std::optional<std::string> next() {
    std::lock_guard lock(file.mu);
    for (;;) {
      auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      if (eof) {
        if (pending.empty()) return std::nullopt;
        std::string line = std::move(pending);
        pending.clear();
        return line;
      }
      // A file without line breaks would otherwise be gathered whole into one line.
      if (pending.size() > kMaxWholeFile)
        throw std::runtime_error(
            fmt::format("failed to read line at path: {} with error: a line is longer than {} "
                        "bytes",
                        file.path().string(), kMaxWholeFile));
      char buf[65536];
      ssize_t n = ::read(file.fd(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_os("read file", file.path(), errno);
      if (n == 0) eof = true;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  FileHandle file;
  std::string pending;
  bool eof = false;
};

std::int64_t millis(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Json file_info(const struct stat& st, bool is_link) {
  return Json{{"isFile", S_ISREG(st.st_mode) != 0},
              {"isDirectory", S_ISDIR(st.st_mode) != 0},
              {"isSymlink", is_link},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},
              {"atime", millis(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & 0222) == 0},
              {"fileAttributes", nullptr},
              {"dev", static_cast<std::uint64_t>(st.st_dev)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"mode", static_cast<std::uint32_t>(st.st_mode)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
              {"uid", static_cast<std::uint32_t>(st.st_uid)},
              {"gid", static_cast<std::uint32_t>(st.st_gid)},
              {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
              {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
              {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

// Flags of `open`, `write_file` and `write_text_file` options.
int write_flags(const Options& o, bool default_create) {
  bool append = o.flag("append");
  bool create = o.get<bool>("create").value_or(default_create);
  bool create_new = o.flag("createNew");
  int flags = O_WRONLY;
  if (append)
    flags |= O_APPEND;
  else
    flags |= O_TRUNC;
  if (create_new)
    flags |= O_CREAT | O_EXCL;
  else if (create)
    flags |= O_CREAT;
  return flags;
}

// The target of a durable write must be a plain file or absent, as `create`/`createNew` say.
void check_durable_target(fs::Fs& fs, const fs::File& folder, const stdfs::path& path,
                          const Options& o, bool default_create) {
  if (o.flag("append") || o.flag("read"))
    throw std::runtime_error(fmt::format(
        "failed to write file at path: {} with error: a durable write replaces the whole file",
        path.string()));
  auto st = fs.lstat_at(folder.fd(), path.filename().string());
  if (st && o.flag("createNew")) fail_os("write file", path, EEXIST);
  if (!st && !st.error().not_found()) fail_io("write file", path, st.error());
  if (!st && !o.flag("createNew") && !o.get<bool>("create").value_or(default_create))
    fail_os("write file", path, ENOENT);
}

void write_whole(CommandCall& call, fs::Fs& fs, const std::vector<std::uint8_t>& data) {
  Options o(call.args());
  auto path = scoped(call, "path", o.get<int>("baseDir"));
  const auto mode = o.get<std::uint32_t>("mode").value_or(0644);
  if (o.flag("durable")) {
    auto folder = folder_of(fs, path, "write file");
    check_durable_target(fs, folder, path, o, true);
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (auto w = fs::write_durable_at(fs, folder.fd(), path.filename().string(), bytes,
                                      temp_name(path), nullptr, mode);
        !w)
      fail_io("write file", path, w.error());
    return;
  }
  auto f = open_for_write(fs, path, write_flags(o, true), mode, "write file");
  write_fd(fs, f.fd(), data.data(), data.size(), path);
}

// Every open file counts against its window, so one page cannot take every descriptor of the
// process; a reloaded page's files are closed with it.
std::string owner_of(const std::string& window) {
  return "fs:" + window;
}

ResourceId add_handle(CommandCall& call, std::shared_ptr<Resource> handle) {
  return resources(call.ctx())
      .add_owned(std::move(handle), owner_of(call.window()), kMaxOpenFiles,
                 fmt::format("too many open files: a page holds at most {} at once; close one "
                             "first",
                             kMaxOpenFiles));
}

// The whole file, or the refusal when it is larger than one answer may carry.
Bytes read_whole(const fs::File& f, const stdfs::path& path) {
  struct stat st;
  if (::fstat(f.fd(), &st) != 0) fail_os("read file", path, errno);
  const auto too_large = [&] {
    throw std::runtime_error(fmt::format(
        "failed to read file at path: {} with error: the file is larger than {} bytes; read it "
        "in pieces",
        path.string(), kMaxWholeFile));
  };
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxWholeFile) too_large();
  // One byte past the limit shows a file that grew, or one with no size of its own.
  Bytes out = read_fd(f.fd(), kMaxWholeFile + 1, path);
  if (out.size() > kMaxWholeFile) too_large();
  return out;
}

std::shared_ptr<FileHandle> handle_of(CommandCall& call) {
  return resources(call.ctx()).get<FileHandle>(call.args().required<ResourceId>("rid"));
}

}  // namespace

std::vector<std::uint8_t> read_bytes_arg(const Args& args, std::string_view key) {
  const Json* v = args.find(key);
  if (!v) args.fail(key, fmt::format("command {} missing required key {}", args.command(), key));
  if (v->is_string()) {
    auto bytes = from_base64(v->get<std::string>());
    if (!bytes) args.fail(key, "invalid base64 text");
    return std::move(*bytes);
  }
  return args.required<std::vector<std::uint8_t>>(key);
}

Plugin fs_plugin(std::shared_ptr<fs::Fs> files) {
  Plugin p;
  p.name = "fs";
  p.setup = [](AppContext& ctx) { scope_services(ctx); };
  p.on_page_load = [](AppContext& ctx, const PageLoad& load) {
    if (load.phase == PageLoad::Phase::kStarted) resources(ctx).close_owned(owner_of(load.window));
  };
  if (!files) files = fs::posix_fs();
  fs::Fs* const disk = files.get();
  auto add = [&](const char* name, Command::Handler h, std::size_t raw_limit = 0) {
    // File work blocks (reads, writes, flushes): it runs on the blocking pool, never on the main
    // thread or the small pool other commands share. The Fs is kept alive by every command.
    p.commands.add(Command::blocking(name, [files, h = std::move(h)](CommandCall& call) {
                     return h(call);
                   }).with_raw_body(raw_limit));
  };

  add("create", [disk](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_for_write(*disk, path, O_RDWR | O_CREAT | O_TRUNC, 0644, "create file");
    return Response::json(add_handle(call, std::make_shared<FileHandle>(std::move(f), path)));
  });
  add("open", [disk](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    if (o.flag("durable")) {
      auto folder = folder_of(*disk, path, "open file");
      check_durable_target(*disk, folder, path, o, false);
      auto staged =
          fs::StagedFile::create(*disk, folder.fd(), path.filename().string(), temp_name(path),
                                 o.get<std::uint32_t>("mode").value_or(0644));
      if (!staged) fail_io("open file", path, staged.error());
      return Response::json(add_handle(
          call, std::make_shared<FileHandle>(std::move(folder), std::move(*staged), path)));
    }
    bool write = o.flag("write"), append = o.flag("append");
    bool read = o.get<bool>("read").value_or(!write && !append);
    int flags = (read && (write || append)) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (write || append) {
      if (o.flag("truncate") && !o.flag("createNew")) flags |= O_TRUNC;
      if (o.flag("createNew"))
        flags |= O_CREAT | O_EXCL;
      else if (o.flag("create"))
        flags |= O_CREAT;
    }
    const auto mode = o.get<std::uint32_t>("mode").value_or(0644);
    auto f = (write || append) ? open_for_write(*disk, path, flags, mode, "open file")
                               : open_checked(path, flags, mode, "open file");
    return Response::json(add_handle(call, std::make_shared<FileHandle>(std::move(f), path)));
  });
  add("commit", [](CommandCall& call) {
    auto rid = call.args().required<ResourceId>("rid");
    auto f = resources(call.ctx()).get<FileHandle>(rid);
    {
      std::lock_guard lock(f->mu);
      f->commit();
    }
    resources(call.ctx()).close(rid);
    return Response::null();
  });
  add("read", [](CommandCall& call) {
    auto f = handle_of(call);
    auto len = std::min<std::size_t>(call.args().required<std::uint64_t>("len"), kMaxRead);
    std::lock_guard lock(f->mu);
    return Response::bytes(read_fd(f->fd(), len, f->path()));
  });
  add(
      "write",
      [disk](CommandCall& call) {
        auto f = handle_of(call);
        auto data = write_data(call);
        std::lock_guard lock(f->mu);
        f->write(*disk, data);
        return Response::json(data.size());
      },
      kMaxWriteBody);
  add("ftruncate", [](CommandCall& call) {
    auto f = handle_of(call);
    auto len = call.args().optional<std::uint64_t>("len").value_or(0);
    std::lock_guard lock(f->mu);
    if (::ftruncate(f->fd(), static_cast<off_t>(len)) != 0)
      fail_os("truncate file", f->path(), errno);
    return Response::null();
  });
  add("read_file", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_checked(path, O_RDONLY, 0, "open file");
    return Response::bytes(read_whole(f, path));
  });
  add("read_text_file", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_checked(path, O_RDONLY, 0, "open file");
    // The page decodes the UTF-8 itself; the bytes travel raw, as read_file's do.
    return Response::bytes(read_whole(f, path));
  });
  add("read_text_file_lines", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_checked(path, O_RDONLY, 0, "open file");
    return Response::json(add_handle(call, std::make_shared<LineReader>(std::move(f), path)));
  });
  add("read_text_file_lines_next", [](CommandCall& call) {
    auto rid = call.args().required<ResourceId>("rid");
    auto reader = resources(call.ctx()).get<LineReader>(rid);
    auto line = reader->next();
    if (!line) {
      resources(call.ctx()).close(rid);
      return Response::json(Json::array({nullptr, true}));
    }
    std::string text = std::move(*line);
    if (!valid_utf8(text))
      throw std::runtime_error(
          fmt::format("failed to read line at path: {} with error: stream "
                      "did not contain valid UTF-8",
                      reader->file.path().string()));
    return Response::json(Json::array({text, false}));
  });
  add(
      "write_file",
      [disk](CommandCall& call) {
        write_whole(call, *disk, write_data(call));
        return Response::null();
      },
      kMaxWriteBody);
  add("write_text_file", [disk](CommandCall& call) {
    auto text = call.args().required<std::string>("data");
    write_whole(call, *disk, std::vector<std::uint8_t>(text.begin(), text.end()));
    return Response::null();
  });
  add("exists", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"), FinalLink::kKeep);
    auto e = fs::open_entry(path);
    if (!e) {
      if (e.error().code == ELOOP) forbidden(path);
      if (e.error().code == ENOENT || e.error().code == ENOTDIR) return Response::json(false);
      fail_os("stat", path, e.error().code);
    }
    struct stat st;
    return Response::json(::fstatat(e->dir.fd(), e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
  });
  add("stat", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_checked(path, O_PATH, 0, "stat");
    struct stat st;
    if (::fstat(f.fd(), &st) != 0) fail_os("stat", path, errno);
    return Response::json(file_info(st, false));
  });
  add("mkdir", [disk](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"), FinalLink::kKeep);
    auto mode = static_cast<mode_t>(o.get<std::uint32_t>("mode").value_or(0777) & 07777);
    // Each folder made is flushed in its parent, so files later made durable inside it cannot
    // vanish with it at a power loss.
    if (o.flag("recursive")) {
      auto made = fs::create_dirs_no_follow(*disk, path, mode);
      if (!made) {
        if (made.error().code == ELOOP) forbidden(path);
        fail_os("create directory", path,
                made.error().code == ENOTDIR ? EEXIST : made.error().code);
      }
    } else {
      auto folder = folder_of(*disk, path, "create directory");
      if (auto m = disk->mkdir_at(folder.fd(), path.filename().string(), mode); !m)
        fail_io("create directory", path, m.error());
      if (auto f = disk->sync(folder.fd()); !f) fail_io("create directory", path, f.error());
    }
    return Response::null();
  });
  add("read_dir", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_checked(path, O_RDONLY | O_DIRECTORY, 0, "read directory");
    DIR* dir = ::fdopendir(f.fd());
    if (!dir) fail_os("read directory", path, errno);
    f.release();  // the DIR owns it now
    Json out = Json::array();
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      bool is_link = false, is_dir = false, is_file = false;
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_link = S_ISLNK(st.st_mode);
        is_dir = S_ISDIR(st.st_mode);
        is_file = S_ISREG(st.st_mode);
      }
      // Names that are not UTF-8 cannot travel as JSON text; they are left out.
      if (!valid_utf8(name)) continue;
      out.push_back(Json{
          {"name", name}, {"isDirectory", is_dir}, {"isFile", is_file}, {"isSymlink", is_link}});
    }
    ::closedir(dir);
    return Response::json(std::move(out));
  });
  add("remove", [disk](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"), FinalLink::kKeep);
    auto e = entry_checked(path, "remove");
    const int dir = e.dir.fd();
    struct stat st;
    if (::fstatat(dir, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      fail_os("remove", path, errno);
    if (S_ISDIR(st.st_mode)) {
      if (o.flag("recursive")) {
        check_tree(scope_of(call), dir, e.name, path);
        if (auto r = fs::remove_tree_at(dir, e.name, *disk); !r)
          fail_io("remove directory", path, r.error());
      } else if (auto r = disk->rmdir_at(dir, e.name); !r) {
        fail_io("remove directory", path, r.error());
      }
    } else if (auto r = disk->unlink_at(dir, e.name); !r) {
      fail_io("remove file", path, r.error());
    }
    return Response::null();
  });
  add("rename", [disk](CommandCall& call) {
    Options o(call.args());
    auto from = scoped(call, "oldPath", o.get<int>("oldPathBaseDir"), FinalLink::kKeep);
    auto to = scoped(call, "newPath", o.get<int>("newPathBaseDir"), FinalLink::kKeep);
    auto a = entry_checked(from, "rename");
    auto b = entry_checked(to, "rename");
    check_tree(scope_of(call), a.dir.fd(), a.name, from);
    // The folders are held open for reading, so the move is flushed where it happened.
    auto from_dir = folder_of(*disk, from, "rename");
    auto to_dir = folder_of(*disk, to, "rename");
    if (auto r = disk->rename_at(from_dir.fd(), a.name, to_dir.fd(), b.name); !r)
      fail_io("rename", from, r.error());
    if (auto f = disk->sync(to_dir.fd()); !f) fail_io("rename", to, f.error());
    if (from.parent_path() != to.parent_path())
      if (auto f = disk->sync(from_dir.fd()); !f) fail_io("rename", from, f.error());
    return Response::null();
  });
  add("copy_file", [](CommandCall& call) {
    Options o(call.args());
    auto from = scoped(call, "fromPath", o.get<int>("fromPathBaseDir"));
    auto to = scoped(call, "toPath", o.get<int>("toPathBaseDir"));
    auto in = open_checked(from, O_RDONLY, 0, "open file");
    struct stat st;
    if (::fstat(in.fd(), &st) != 0) fail_os("stat", from, errno);
    auto out = open_checked(to, O_WRONLY | O_CREAT, st.st_mode & 0777, "create file");
    // Truncating a copy onto its own source (the same path, or a hard link to it) would empty
    // the file before a byte is read.
    struct stat dst;
    if (::fstat(out.fd(), &dst) != 0) fail_os("stat", to, errno);
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino)
      throw std::runtime_error(fmt::format(
          "failed to copy file at path: {} with error: the source and the target are the same file",
          from.string()));
    if (::ftruncate(out.fd(), 0) != 0) fail_os("truncate file", to, errno);
    for (;;) {
      ssize_t n = ::sendfile(out.fd(), in.fd(), nullptr, std::size_t(1) << 30);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail_os("copy file", from, errno);
      if (n == 0) break;
    }
    return Response::null();
  });
  add("truncate", [](CommandCall& call) {
    Options o(call.args());
    auto path = scoped(call, "path", o.get<int>("baseDir"));
    auto f = open_checked(path, O_WRONLY, 0, "open file");
    auto len = call.args().optional<std::uint64_t>("len").value_or(0);
    if (::ftruncate(f.fd(), static_cast<off_t>(len)) != 0) fail_os("truncate file", path, errno);
    return Response::null();
  });
  return p;
}

}  // namespace kestrin::services
