/*
 * Reads the notes in the `kept` folder, compares them with a listing of the mic, and deletes those
 * that are settled. kept_notes returns one pairing's notes, cut down to the names still present,
 * and hands a note that does not parse to move_aside. The two ack functions delete notes by the
 * names shown or by operation id. Notes are deleted through remove_note, and a failed clean-up in
 * kept_notes or ack_kept_names does not fail the call. set_aside_lock lets one thread at a time
 * move a note, and `attempt` keeps temporary names apart.
 */
#include "src/ep2350/kept_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/strict_json.h"
#include "platform/core/utf8.h"
#include "src/ep2350/app_data.h"
#include "src/ep2350/record.h"
#include "src/ep2350/run_commands.h"
#include "src/ep2350/runs.h"

namespace kestrin::ep2350 {

namespace {

constexpr std::string_view kLog = "ep2350_ops";
constexpr std::uint64_t kMaxNoteBytes = 1024 * 1024;

std::mutex set_aside_lock;
std::atomic<std::uint64_t> attempt{0};

// One plain file directly in `kept`: a name from a listing or a checked id never reaches
// elsewhere, and a link placed there is removed as a link, never followed.
bool note_name(std::string_view name) {
  // A slash would let the joined path reach another folder, and a NUL would cut the path short at
  // the system call.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A note that is already gone counts as removed, both at lstat and at unlink, since something else
// may delete it between the two. A folder is refused with EISDIR.
fs::IoResult<void> remove_note(fs::Fs& fs, const fs::Path& kept, std::string_view name) {
  if (!note_name(name)) return fs::io_fail(EINVAL);
  const fs::Path path = kept / std::string(name);
  auto st = fs.lstat(path);
  if (!st) return st.error().not_found() ? fs::IoResult<void>() : std::unexpected(st.error());
  if (st->is_dir()) return fs::io_fail(EISDIR);
  auto r = fs.unlink(path);
  if (!r && !r.error().not_found()) return r;
  return {};
}

// A link makes the open fail, a FIFO does not block it, and the size limit bounds the memory a
// stray large file can take.
fs::IoResult<std::string> read_note(fs::Fs& fs, const fs::Path& path) {
  return fs::read_file(fs, path, O_NOFOLLOW | O_NONBLOCK, kMaxNoteBytes);
}

// A taken name is an ordinary result, not an error, so that the caller can go on to the next
// number.
enum class Placed { kPlaced, kExists };

// Tries a hard link first, which puts the complete note at the new name in one step and fails if
// that name is taken. Where linking fails for another reason, as on a filesystem without hard
// links, the bytes go to a temporary file that is then renamed.
std::expected<Placed, std::string> copy_no_clobber(fs::Fs& fs, const fs::Path& note,
                                                   const fs::Path& candidate,
                                                   std::string_view bytes) {
  auto linked = fs.link(note, candidate);
  if (linked) return Placed::kPlaced;
  if (linked.error().exists()) return Placed::kExists;
  // The process id and counter keep processes and threads apart: "a.bad" may be staged as
  // "a.bad.1234-0.partial". O_EXCL refuses a leftover of the same name.
  const fs::Path tmp = candidate.string() + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(attempt.fetch_add(1)) + ".partial";
  auto fd = fs.open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!fd) return std::unexpected(fd.error().text());
  auto w = fs.write_all(*fd, bytes.data(), bytes.size());
  // The data is flushed before the rename, so the final name does not appear ahead of its
  // contents. A write error is carried into `s`, which gives both failures one clean-up.
  auto s = w ? fs.sync(*fd) : fs::IoResult<void>(std::unexpected(w.error()));
  fs.close(*fd);
  if (!s) {
    (void)fs.unlink(tmp);
    return std::unexpected(s.error().text());
  }
  // An early way out; the name can still be taken after this check, so rename_no_replace has the
  // final say.
  if (fs.lstat(candidate)) {
    (void)fs.unlink(tmp);
    return Placed::kExists;
  }
  if (auto r = fs::rename_no_replace(fs, tmp, candidate); !r) {
    (void)fs.unlink(tmp);
    if (r.error().exists()) return Placed::kExists;
    return std::unexpected(r.error().text());
  }
  return Placed::kPlaced;
}

// Failure is logged and not returned, so one damaged note does not stop the listing. The original
// is removed last, so a failure before that leaves it for the next call to try again.
void move_aside(fs::Fs& fs, const fs::Path& kept, const std::string& name) {
  const fs::Path note = kept / name;
  log::warn(kLog, "EP-2350 kept note {} is unreadable; moving it aside", note.string());
  std::string failure;
  {
    std::lock_guard lock(set_aside_lock);
    auto attempt_move = [&]() -> std::expected<void, std::string> {
      // Read under the lock: a thread that waited while another moved this note finds it gone here
      // and merely logs that.
      auto bytes = read_note(fs, note);
      if (!bytes) return std::unexpected(bytes.error().text());
      bool placed = false;
      for (int n = 1; n <= 1000 && !placed; ++n) {
        fs::Path candidate = note;
        // For "a.json" the names tried are "a.bad", "a.bad-2" and so on up to "a.bad-1000".
        candidate.replace_extension(n == 1 ? "bad" : "bad-" + std::to_string(n));
        auto out = copy_no_clobber(fs, note, candidate, *bytes);
        if (!out) return std::unexpected(out.error());
        if (*out == Placed::kPlaced) {
          placed = true;
        } else {
          // A candidate with the same bytes counts as the copy, so a move interrupted before the
          // original was removed does not leave a second one.
          auto there = read_note(fs, candidate);
          placed = there && *there == *bytes;
        }
      }
      if (!placed) return std::unexpected(std::string("no free name for the damaged note"));
      // The copy's directory entry must be on disk before the original goes, or a power cut could
      // lose both.
      if (auto r = fs::sync_dir(fs, kept); !r) return std::unexpected(r.error().text());
      if (auto r = remove_note(fs, kept, name); !r) return std::unexpected(r.error().text());
      return {};
    };
    if (auto r = attempt_move(); !r) failure = r.error();
  }
  if (!failure.empty()) log::warn(kLog, "Could not move the EP-2350 kept note aside: {}", failure);
}

std::expected<fs::Path, std::string> kept_folder(const fs::Path& data_folder) {
  auto runs = runs_dir(data_folder);
  if (!runs) return std::unexpected(runs.error());
  return *runs / "kept";
}

}  // namespace

Json to_json(const KeptNote& n) {
  Json out = Json::object();
  out["operationId"] = n.operation_id;
  out["pairingId"] = n.pairing_id;
  out["names"] = n.names;
  return out;
}

// The array form is rewritten as an object first, so both forms pass through the same field reads.
std::expected<KeptNote, std::string> parse_kept_note(std::string_view text) {
  auto v = parse_strict_json(text);
  if (!v) return std::unexpected(v.error().text());
  KeptNote n;
  if (v->is_array()) {
    // Checks just the outer shape; whether the names are strings is left to read_field below.
    if (v->size() != 3 || !(*v)[0].is_string() || !(*v)[1].is_string() || !(*v)[2].is_array())
      return std::unexpected(std::string("a kept note is an array of three values"));
    Json object = {{"operationId", (*v)[0]}, {"pairingId", (*v)[1]}, {"names", (*v)[2]}};
    *v = std::move(object);
  }
  if (!v->is_object()) return std::unexpected(json_read::invalid_type(*v, "struct KeptNote"));
  auto id = read_field<std::string>(*v, "operationId");
  if (!id) return std::unexpected(id.error());
  auto pairing = read_field<std::string>(*v, "pairingId");
  if (!pairing) return std::unexpected(pairing.error());
  auto names = read_field<std::vector<std::string>>(*v, "names");
  if (!names) return std::unexpected(names.error());
  return KeptNote{std::move(*id), std::move(*pairing), std::move(*names)};
}

// The prefix and suffix cannot overlap, so the name has at least ten characters and the
// subtraction cannot wrap. "kssold12.tmp" has twelve, which leaves "12"; "kssold.tmp" leaves
// nothing and is refused.
bool is_kept_name(std::string_view name) {
  if (!name.starts_with("kssold") || !name.ends_with(".tmp")) return false;
  const std::string_view digits = name.substr(6, name.size() - 10);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<std::vector<KeptNote>, std::string> kept_notes(Env& env, const fs::Path& data_folder,
                                                             std::string_view pairing_id,
                                                             std::string_view path) {
  fs::Fs& fs = *env.fs;
  auto kept = kept_folder(data_folder);
  if (!kept) return std::unexpected(kept.error());
  auto entries = fs.list_dir(*kept);
  if (!entries) return std::vector<KeptNote>{};
  auto on_mic = fs.list_dir(fs::Path(std::string(path)));
  // This must return before a note is judged: with an empty `present`, every note of this pairing
  // would look settled and be deleted.
  if (!on_mic) return std::vector<KeptNote>{};
  const std::set<std::string> present(on_mic->begin(), on_mic->end());
  std::vector<KeptNote> out;
  for (const auto& name : *entries) {
    // Passes over the "bad" copies and ".partial" files that move_aside puts in the same folder.
    if (fs::Path(name).extension() != ".json") continue;
    auto text = read_note(fs, *kept / name);
    // Bytes that are not text are passed over, not moved aside as a damaged note.
    if (!text || !valid_utf8(*text)) continue;
    auto note = parse_kept_note(*text);
    if (!note) {
      // The pairing is unknown when parsing fails, so this moves damaged notes whichever mic they
      // belong to.
      move_aside(fs, *kept, name);
      continue;
    }
    if (note->pairing_id != pairing_id) continue;
    std::vector<std::string> left;
    for (const auto& n : note->names)
      if (is_kept_name(n) && present.contains(n)) left.push_back(n);
    // None of its names is on the mic any more, so the note is deleted. When some remain, only the
    // returned value is shortened and the file stays as it was.
    if (left.empty()) {
      (void)remove_note(fs, *kept, name);
      continue;
    }
    note->names = std::move(left);
    out.push_back(std::move(*note));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.operation_id < b.operation_id; });
  return out;
}

// Deletes a note only when the caller has shown all of its names. A note of "kssold1.tmp" and
// "kssold2.tmp" stays if just the first is passed.
std::expected<void, std::string> ack_kept_names(Env& env, const fs::Path& data_folder,
                                                std::string_view pairing_id,
                                                const std::vector<std::string>& names) {
  fs::Fs& fs = *env.fs;
  auto kept = kept_folder(data_folder);
  if (!kept) return std::unexpected(kept.error());
  auto entries = fs.list_dir(*kept);
  if (!entries) return {};
  const std::set<std::string> shown(names.begin(), names.end());
  for (const auto& name : *entries) {
    auto text = read_note(fs, *kept / name);
    if (!text) continue;
    // A note that does not parse is left where it is; moving it aside is the work of kept_notes.
    auto note = parse_kept_note(*text);
    if (!note || note->pairing_id != pairing_id) continue;
    if (std::all_of(note->names.begin(), note->names.end(),
                    [&](const auto& n) { return shown.contains(n); }))
      (void)remove_note(fs, *kept, name);
  }
  return {};
}

// The id is checked before it becomes part of a file name. Acknowledging twice succeeds, because
// remove_note accepts a missing file.
std::expected<void, std::string> ack_kept_notes(Env& env, const fs::Path& data_folder,
                                                std::string_view operation_id) {
  if (!valid_operation_id(operation_id))
    return std::unexpected(std::string("Not a valid operation id"));
  auto kept = kept_folder(data_folder);
  if (!kept) return std::unexpected(kept.error());
  if (auto r = remove_note(*env.fs, *kept, std::string(operation_id) + ".json"); !r)
    return std::unexpected(r.error().text());
  return {};
}

}  // namespace kestrin::ep2350
