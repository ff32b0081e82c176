/*
 * Turns the job folders on disk into a list of recent splits, and holds the file helpers around
 * them. list_recent collects the folders, reads their records, ranks them by completion time and
 * sorts them newest first. Record reading has one strict core, read_record_sized, which hands read
 * errors to its caller; read_record wraps it and reduces them to an outcome kind. Folder sizes
 * likewise come in a form that fails and a form that counts errors as 0. Nothing is remembered
 * between calls except the counter for temporary file names.
 */
#include "lib/stem-engine/recent.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "platform/core/fs/durable.h"
#include "platform/core/strict_json.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace fs = kestrin::fs;
using kestrin::Json;
using Path = std::filesystem::path;

namespace {

// A sum too large for the type stays at the maximum; a wrapped one would look small and slip under
// a budget.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string text_of(const Path& p) {
  return kestrin::lossy_utf8(p.native());
}

std::optional<std::string> string_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing member, a wrong type, a negative number and one above `max` give none alike. The limit
// protects the narrowing casts in parse_record: a bit depth of 70000 is refused here, where the
// cast to 16 bits would make it 4464.
std::optional<std::uint64_t> unsigned_member(const Json& j, const char* key, std::uint64_t max) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= max) return v;
    return std::nullopt;
  }
  // A number held as a signed integer is accepted too, as long as it is not negative.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    const auto v = static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (v <= max) return v;
  }
  return std::nullopt;
}

// A stem as the record lists it; `file` is a bare name that has not been checked yet.
struct RecordStem {
  std::string key;
  std::string file;
};

// The whole record or nothing: every listed key present with its type.
std::optional<std::pair<RecentSplit, std::vector<RecordStem>>> parse_record(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  RecentSplit s;
  // Only the presence and type of the version matter here, as read_record_sized has already judged
  // its value.
  auto version = unsigned_member(j, "version", UINT32_MAX);
  auto job_id = string_member(j, "jobId");
  auto source = string_member(j, "sourceName");
  auto model = string_member(j, "model");
  auto depth = unsigned_member(j, "bitDepth", UINT16_MAX);
  auto completed = unsigned_member(j, "completedAt", UINT64_MAX);
  auto duration = j.find("durationSeconds");
  auto stems = j.find("stems");
  if (!version || !job_id || !source || !model || !depth || !completed) return std::nullopt;
  if (duration == j.end() || !duration->is_number()) return std::nullopt;
  if (stems == j.end() || !stems->is_array()) return std::nullopt;
  s.job_id = *job_id;
  s.source_name = *source;
  s.model = *model;
  s.duration_seconds = duration->get<double>();
  s.bit_depth = static_cast<std::uint16_t>(*depth);
  s.completed_at = *completed;
  std::vector<RecordStem> files;
  for (const auto& stem : *stems) {
    if (!stem.is_object()) return std::nullopt;
    auto key = string_member(stem, "key");
    auto file = string_member(stem, "file");
    if (!key || !file) return std::nullopt;
    files.push_back({*key, *file});
  }
  // size_bytes and stems are still unset at this point; read_record_sized fills them from what it
  // finds on disk.
  return std::pair(std::move(s), std::move(files));
}

// Whole milliseconds, rounded down: 1 second and 500000000 nanoseconds give 1500. A time before
// 1970 gives 0, as the unsigned result cannot hold it.
std::uint64_t to_millis(const FileTime& t) {
  if (t.first < 0) return 0;
  return static_cast<std::uint64_t>(t.first) * 1000 + t.second / 1000000;
}

}  // namespace

Json to_json(const RecentSplit& s) {
  Json j = Json::object();
  j["jobId"] = s.job_id;
  j["sourceName"] = s.source_name;
  j["model"] = s.model;
  j["durationSeconds"] = s.duration_seconds;
  j["bitDepth"] = s.bit_depth;
  j["completedAt"] = s.completed_at;
  j["sizeBytes"] = s.size_bytes;
  Json stems = Json::array();
  for (const auto& st : s.stems) stems.push_back(Json{{"key", st.key}, {"path", st.path}});
  j["stems"] = std::move(stems);
  return j;
}

FileTime file_time(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t sec = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  // Division rounds towards zero, so a time before 1970 can leave a negative rest. One nanosecond
  // before 1970 gives 0 and -1, which becomes -1 and 999999999; with the rest kept in
  // 0..999999999, pairs compare in time order.
  if (rest < 0) {
    rest += 1000000000;
    --sec;
  }
  return {sec, static_cast<std::uint32_t>(rest)};
}

std::vector<Path> job_dirs(Fs& fs, const Path& jobs) {
  std::vector<Path> out;
  auto entries = fs.list_dir_typed(jobs);
  if (!entries) return out;
  for (const auto& e : *entries) {
    mode_t type = e.type;
    // Not every file system reports the type in its listing. The lookup then supplies it, again
    // without following links, and the mask leaves only the type bits to compare.
    if (!e.known()) {
      auto st = fs.lstat(jobs / e.name);
      if (!st) continue;
      type = st->mode & S_IFMT;
    }
    if (type == S_IFDIR) out.push_back(jobs / e.name);
  }
  return out;
}

IoResult<RecordOutcome> read_record_sized(Fs& fs, const Path& dir, const SizeFn& size) {
  const RecordOutcome invalid{RecordKind::kInvalid, {}};
  const Path record = dir / kRecordFileName;
  auto st = fs.lstat(record);
  if (!st) {
    if (st.error().not_found()) return RecordOutcome{RecordKind::kMissing, {}};
    return std::unexpected(st.error());
  }
  if (!st->is_regular()) return invalid;
  // The file can change between the lookup and the opening: O_NOFOLLOW refuses a link put there
  // since, and O_NONBLOCK keeps the opening from hanging on a named pipe.
  auto bytes = fs::read_file(fs, record, O_NOFOLLOW | O_NONBLOCK, kMaxRecordBytes);
  if (!bytes) {
    if (bytes.error().not_found()) return RecordOutcome{RecordKind::kMissing, {}};
    // Counted as an invalid record and not returned as an error, since a returned error would make
    // the prune plan keep every job.
    if (bytes.error().code == EFBIG) return invalid;
    // A link put in place of the record since the lookup: not a record.
    if (bytes.error().code == ELOOP) return invalid;
    return std::unexpected(bytes.error());
  }
  auto json = kestrin::parse_strict_json(*bytes);
  if (!json || !json->is_object()) return invalid;
  auto version = json->find("version");
  if (version == json->end()) return invalid;
  if (version->is_number_unsigned()) {
    const auto v = version->get<std::uint64_t>();
    if (v == 0) return invalid;
    // Judged before the other members are read, because a newer layout may lack them. Called
    // invalid, such a folder would be deleted by the prune plan once it is old enough.
    if (v > 1) return RecordOutcome{RecordKind::kNewer, {}};
  } else {
    return invalid;  // negative, fractional or not a number
  }
  auto parsed = parse_record(*json);
  if (!parsed) return invalid;
  auto& [split, files] = *parsed;
  if (files.empty()) return invalid;
  // The record must belong to the folder it lies in, so a renamed or copied folder is not a split.
  // settled_splits relies on this when it builds the folder's path from the job id.
  if (text_of(dir.filename()) != split.job_id) return invalid;
  for (const auto& f : files) {
    // Checked before the name is joined to the folder: a name such as `../a.wav` contains a slash
    // and is refused, so the stem's path stays directly in this folder.
    if (!is_plain_file_name(f.file)) return invalid;
    const Path path = dir / f.file;
    auto fst = fs.lstat(path);
    if (!fst) {
      // One missing stem makes the whole record invalid; a split is not listed with only some of
      // its stems.
      if (fst.error().not_found()) return invalid;
      return std::unexpected(fst.error());
    }
    if (!fst->is_regular()) return invalid;
    split.stems.push_back({f.key, text_of(path)});
  }
  // Measured last, so the folder tree is walked only for a record that has passed the other
  // checks.
  auto measured = size(dir);
  if (!measured) return std::unexpected(measured.error());
  split.size_bytes = *measured;
  return RecordOutcome{RecordKind::kSplit, std::move(split)};
}

RecordOutcome read_record(Fs& fs, const Path& dir) {
  // The measuring function used here cannot fail, so an error can come only from looking up or
  // reading the record and its stems.
  auto r = read_record_sized(
      fs, dir, [&fs](const Path& p) -> IoResult<std::uint64_t> { return dir_size_counted(fs, p); });
  if (!r) return {RecordKind::kUnreadable, {}};
  return std::move(*r);
}

IoResult<std::uint64_t> dir_size(Fs& fs, const Path& dir) {
  auto entries = fs.list_dir(dir);
  if (!entries) {
    // A subfolder can vanish after its parent was listed, and then counts 0 like a vanished file.
    if (entries.error().not_found()) return 0;
    return std::unexpected(entries.error());
  }
  std::uint64_t total = 0;
  for (const auto& name : *entries) {
    auto st = fs.lstat(dir / name);
    if (!st) {
      if (st.error().not_found()) continue;
      return std::unexpected(st.error());
    }
    if (st->is_dir()) {
      auto sub = dir_size(fs, dir / name);
      if (!sub) return sub;
      total = saturating_add(total, *sub);
    } else {
      total = saturating_add(total, st->size);
    }
  }
  return total;
}

std::uint64_t dir_size_counted(Fs& fs, const Path& dir) {
  auto entries = fs.list_dir(dir);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& name : *entries) {
    auto st = fs.lstat(dir / name);
    if (!st) continue;
    total = saturating_add(total, st->is_dir() ? dir_size_counted(fs, dir / name) : st->size);
  }
  return total;
}

// Picks the time to sort and age by. With now at 1000, a completion at 900 is used as it is; one
// at 5000 gives way to a folder time of 800; if the folder time is missing or also in the future,
// the split gets 1000 and stays untrusted.
Rank make_rank(std::uint64_t completed_at, std::optional<FileTime> folder_time,
               std::uint64_t now_ms) {
  Rank r;
  r.folder_time = folder_time;
  const std::optional<std::uint64_t> folder_ms =
      folder_time ? std::optional(to_millis(*folder_time)) : std::nullopt;
  if (completed_at <= now_ms) {
    r.trusted = true;
    r.effective_ms = completed_at;
  } else if (folder_ms && *folder_ms <= now_ms) {
    r.trusted = true;
    r.effective_ms = *folder_ms;
  } else {
    // Such a split has age 0, so the age limit does not remove it, but it sorts behind the trusted
    // ones and so meets the budget last.
    r.effective_ms = now_ms;
  }
  return r;
}

bool ranks_before(const Rank& a, const Rank& b) {
  if (a.trusted != b.trusted) return a.trusted;
  if (a.effective_ms != b.effective_ms) return a.effective_ms > b.effective_ms;
  if (a.folder_time.has_value() != b.folder_time.has_value()) return a.folder_time.has_value();
  if (a.folder_time && *a.folder_time != *b.folder_time) return *a.folder_time > *b.folder_time;
  // Equal keys must give false in both directions, as sorting requires; the stable sorts then keep
  // such splits in listing order.
  return false;
}

std::optional<FileTime> own_mtime(Fs& fs, const Path& path) {
  auto st = fs.lstat(path);
  if (!st) return std::nullopt;
  return FileTime{st->mtime_sec, st->mtime_nsec};
}

std::vector<RecentSplit> list_recent(Fs& fs, const Path& jobs, std::uint64_t now_ms) {
  std::vector<std::pair<Rank, RecentSplit>> found;
  for (const auto& dir : job_dirs(fs, jobs)) {
    auto outcome = read_record(fs, dir);
    // A folder that cannot be read is merely left out, and the others are still listed.
    if (outcome.kind != RecordKind::kSplit) continue;
    Rank rank = make_rank(outcome.split.completed_at, own_mtime(fs, dir), now_ms);
    found.emplace_back(rank, std::move(outcome.split));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return ranks_before(a.first, b.first); });
  std::vector<RecentSplit> out;
  out.reserve(found.size());
  for (auto& [rank, split] : found) out.push_back(std::move(split));
  return out;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Decoded as UTF-8 where it is; C1 controls are two bytes there (0xC2 0x80..0x9F).
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and fail
    // the test for control characters, which would refuse names with accented letters.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < name.size()) {
      const auto d = static_cast<unsigned char>(name[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return false;
    }
    if (std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::expected<void, std::string> write_atomic(Fs& fs, const Path& path, std::string_view bytes) {
  const Path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected("Path has no file name");
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // The process id separates processes and the counter separates calls within one, so two writes
  // of the same file at the same instant still use different temporary names.
  const std::string tmp =
      fmt::format("{}.{}.{}.{}.tmp", text_of(name), ::getpid(), nanos, counter.fetch_add(1));
  auto written = fs::write_durable(fs, path.parent_path(), name.native(), bytes, tmp);
  if (!written) return std::unexpected(written.error().text());
  return {};
}

IoResult<void> remove_entry(Fs& fs, const Path& path) {
  return fs::remove_tree(fs, path);
}

}  // namespace vantorel_stem_engine
