/*
 * Installs and removes model files in the models directory. An import copies the source to a
 * pending name there, checks the copy, finds its catalogue slot and swaps it in by renames,
 * keeping the old model as `.bak` until the new one is durable. Import and delete both take the
 * install flag, then refuse while jobs run, and change the slot under `models_lock`.
 * `recover_interrupted_import` puts back a `.bak` whose model is missing, so the order of renames
 * and removals elsewhere must suit it.
 */
#include "lib/stem-engine/install.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "lib/stem-engine/log_target.h"
#include "lib/stem-models/validation.h"
#include "platform/core/fs/durable.h"
#include "platform/core/log.h"
#include "platform/core/utf8.h"

namespace vantorel_stem_engine {

namespace sm = vantorel_stem_models;

namespace {

std::string text_of(const Path& p) {
  return kestrin::lossy_utf8(p.string());
}

// Appends to the whole name, so "a.onnx" becomes "a.onnx.bak"; the extension is kept.
Path with_suffix(const Path& p, std::string_view suffix) {
  return Path(p.string() + std::string(suffix));
}

// Copies in pieces of 1 MiB until a read returns 0. On failure a partial `to` may remain, which
// the caller removes.
std::expected<void, std::string> copy_file(kestrin::fs::Fs& fs, const Path& from, const Path& to) {
  auto in = kestrin::fs::File::open(fs, from, O_RDONLY | O_CLOEXEC);
  if (!in) return std::unexpected(in.error().text());
  auto out = kestrin::fs::File::open(fs, to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!out) return std::unexpected(out.error().text());
  std::vector<char> buf(1 << 20);
  for (;;) {
    auto got = fs.read(in->fd(), buf.data(), buf.size());
    if (!got) return std::unexpected(got.error().text());
    if (*got == 0) break;
    if (auto w = fs.write_all(out->fd(), buf.data(), *got); !w) {
      return std::unexpected(w.error().text());
    }
  }
  // The contents must be on disk before the later rename gives them the model's name; otherwise a
  // power cut could leave that name on incomplete data.
  if (auto s = fs.sync(out->fd()); !s) return std::unexpected(s.error().text());
  return {};
}

// Where a checked file goes and the digest its marker records.
struct Slot {
  // Borrowed from the catalogue, not owned.
  const sm::ModelSpec* spec = nullptr;
  std::string sha256;
};

std::expected<Slot, std::string> slot_for(const EngineContext& c, const Path& copy) {
  auto valid = sm::validate_model_file(*c.fs, *c.catalogue, copy);
  if (!valid) return std::unexpected(valid.error());
  // An ONNX file comes out of validation with its spec and digest. A GGML pack has neither, so it
  // is matched below by stem count.
  if (const auto* onnx = std::get_if<sm::OnnxFile>(&*valid)) return Slot{onnx->spec, onnx->sha256};
  const auto pack = std::get<sm::GgmlPack>(*valid);
  const auto stems = sm::pack_stem_count(pack);
  if (!stems) {
    return std::unexpected(
        "This splitter pack format isn't supported yet. I'm planning to add it.");
  }
  for (const auto& spec : c.catalogue->specs()) {
    // The first GGML spec with the same stem count wins. The file is hashed after the match, so a
    // pack with no slot costs no digest here.
    if (spec.format() == ModelFormat::ggml && spec.model->stem_count == *stems) {
      auto digest = sm::sha256_file(*c.fs, copy);
      if (!digest) return std::unexpected(digest.error());
      return Slot{&spec, *digest};
    }
  }
  return std::unexpected("This splitter pack has an unsupported number of stems.");
}

// Takes over `copy`: it is renamed into place on success, and its removal is attempted on failure.
std::expected<void, std::string> swap_in(const EngineContext& c, const Slot& slot, const Path& copy,
                                         std::uint64_t length) {
  auto& fs = *c.fs;
  const Path target = sm::spec_model_path(c.models_dir, *slot.spec);
  const Path backup = with_suffix(target, ".bak");
  std::lock_guard lock(c.state->models_lock);
  // Has to run before the unlink below: after an interrupted import the `.bak` may be the one copy
  // of the model left, and this renames it back into place.
  recover_interrupted_import(fs, target);
  (void)fs.unlink(backup);
  // `lstat` does not follow links, so even a dangling link counts as something to move aside.
  const bool had_previous = fs.lstat(target).has_value();
  if (had_previous) {
    // The old model stays whole under `.bak` while the new one moves in. Its marker is removed
    // afterwards because the digest in it describes the old file; a rollback does not write it
    // again.
    if (auto moved = fs.rename(target, backup); !moved) {
      (void)fs.unlink(copy);
      return std::unexpected(
          fmt::format("Failed to replace the existing model: {}", moved.error().text()));
    }
    (void)fs.unlink(sm::verified_marker_path(target));
  }
  auto placed = fs.rename(copy, target);
  // Remembered separately because the directory sync below overwrites `placed`: a failure there
  // means the new file already has the target name.
  const bool moved_in = placed.has_value();
  // The new name must outlive a power cut before the backup goes: otherwise the cut could undo
  // the rename after the backup's removal had lasted, leaving the slot empty.
  if (placed) placed = kestrin::fs::sync_dir(fs, c.models_dir);
  if (!placed) {
    (void)fs.unlink(copy);
    if (!had_previous) {
      if (moved_in) (void)fs.unlink(target);
      return std::unexpected(
          fmt::format("Failed to move the model into place: {}", placed.error().text()));
    }
    // Rename replaces an existing target, so this undoes the import whether the rename or the sync
    // failed.
    auto restored = fs.rename(backup, target);
    if (restored) {
      return std::unexpected(
          fmt::format("Failed to move the model into place: {}", placed.error().text()));
    }
    // The `.bak` is deliberately left in place here, since `recover_interrupted_import` can pick
    // it up on a later call.
    kestrin::log::error(kLogTarget,
                        "Model import failed and the previous model could not be restored "
                        "automatically; it is preserved at '{}': {}",
                        text_of(backup), restored.error().text());
    return std::unexpected(fmt::format(
        "Import failed and the previous model could not be restored automatically.  Your "
        "previous model is preserved at '{}'; restart the app or re-import to recover.",
        text_of(backup)));
  }
  (void)fs.unlink(backup);
  const auto st = fs.stat(target);
  // Written last, once the model it vouches for is in place. If the stat fails, the size of the
  // source taken before copying is recorded.
  sm::write_verified_marker(fs, target, st ? st->size : length, slot.sha256);
  kestrin::log::info(kLogTarget,
                     "Stem separation model imported to the {}-stem {} slot ('{}') at '{}'",
                     slot.spec->model->stem_count, to_string(slot.spec->format()), slot.spec->id(),
                     text_of(target));
  return {};
}

}  // namespace

std::uint64_t available_bytes(const kestrin::fs::VolumeStat& v) {
  // Free blocks are counted in fragment units; the block size stands in when the fragment size is
  // 0. With 4,096-byte fragments, 1,000 free blocks are 4,096,000 bytes.
  const std::uint64_t unit = v.fragment_size ? v.fragment_size : v.block_size;
  return unit * v.blocks_available;
}

bool jobs_running(EngineState& state) {
  // The lock covers just this look, so the answer can be out of date once it is returned.
  std::lock_guard jobs(state.jobs_mu);
  return !state.jobs.empty();
}

std::string megabytes_text(std::uint64_t bytes) {
  // Rounds up to decimal megabytes so the space asked for is not understated: 1,500,001 bytes
  // gives 2MB.
  return fmt::format("{}MB", (bytes + 999999) / 1000000);
}

// Does nothing when the model is there. It takes no lock itself; `swap_in` calls it with
// `models_lock` held. A failed rename is logged, not returned.
void recover_interrupted_import(kestrin::fs::Fs& fs, const Path& model_path) {
  if (fs.stat(model_path)) return;
  const Path backup = with_suffix(model_path, ".bak");
  auto st = fs.lstat(backup);
  // Anything but a regular file under the backup name, a link included, is left alone.
  if (!st || !S_ISREG(st->mode)) return;
  if (auto moved = fs.rename(backup, model_path); moved) {
    kestrin::log::info(kLogTarget, "Recovered a model left in '{}' by an interrupted import",
                       text_of(backup));
  } else {
    kestrin::log::warn(kLogTarget, "Could not restore interrupted-import backup '{}': {}",
                       text_of(backup), moved.error().text());
  }
}

std::expected<ModelStatus, std::string> import_model(const EngineContext& c, const Path& source) {
  InstallFlag flag(*c.state);
  if (!flag.held()) return std::unexpected(kAlreadyInstallingText);
  if (jobs_running(*c.state)) {
    return std::unexpected(
        "Wait for the current separation to finish before adding a splitter pack.");
  }
  auto& fs = *c.fs;
  const auto st = fs.stat(source);
  // `stat` follows links, so a link to a regular file is accepted, while directories and devices
  // are refused.
  if (!st || !S_ISREG(st->mode)) return std::unexpected(sm::kUnreadableText);
  if (auto made = kestrin::fs::create_dirs(fs, c.models_dir, 0777); !made) {
    return std::unexpected(fmt::format("Failed to create models directory '{}': {}",
                                       text_of(c.models_dir), made.error().text()));
  }
  const std::uint64_t length = st->size;
  auto space = fs.statvfs(c.models_dir);
  if (!space) {
    return std::unexpected(
        fmt::format("Failed to check free disk space: {}", space.error().text()));
  }
  // Room for a full second copy is needed even when replacing a model, because the old one stays
  // on disk until the swap is done.
  if (available_bytes(*space) < length + kInstallHeadroomBytes) {
    return std::unexpected(
        fmt::format("Not enough disk space to install the splitter pack. It needs about {} free.",
                    megabytes_text(length + kInstallHeadroomBytes)));
  }
  const Path copy = c.models_dir / kPendingImportName;
  (void)fs.unlink(copy);
  if (auto copied = copy_file(fs, source, copy); !copied) {
    (void)fs.unlink(copy);
    return std::unexpected(fmt::format("Failed to copy the model: {}", copied.error()));
  }
  // The copy is checked, not the source, so the bytes that passed are the ones installed even if
  // the source changes meanwhile.
  auto slot = slot_for(c, copy);
  if (!slot) {
    (void)fs.unlink(copy);
    return std::unexpected(slot.error());
  }
  if (auto swapped = swap_in(c, *slot, copy, length); !swapped) {
    return std::unexpected(swapped.error());
  }
  return full_model_status(c);
}

std::expected<ModelStatus, std::string> delete_model(const EngineContext& c,
                                                     const std::string& id) {
  InstallFlag flag(*c.state);
  if (!flag.held()) return std::unexpected(kAlreadyInstallingText);
  if (jobs_running(*c.state)) {
    return std::unexpected(
        "Wait for the current separation to finish before removing a splitter pack.");
  }
  // The path is built from the catalogue's spec, so an unknown id is refused before any file is
  // touched.
  const auto* spec = c.catalogue->spec_by_name(id);
  if (!spec) return std::unexpected(fmt::format("Unknown model '{}'", kestrin::lossy_utf8(id)));
  const Path target = sm::spec_model_path(c.models_dir, *spec);
  {
    std::lock_guard lock(c.state->models_lock);
    // The backup goes first: if the model went first and the work stopped there, recovery would
    // bring the deleted model back from its `.bak`. A missing file is no error, so deleting a
    // model that is not installed succeeds.
    for (const Path& p : {with_suffix(target, ".bak"), target}) {
      if (auto gone = c.fs->unlink(p); !gone && !gone.error().not_found()) {
        return std::unexpected(fmt::format("Failed to delete the model: {}", gone.error().text()));
      }
    }
    (void)c.fs->unlink(sm::verified_marker_path(target));
  }
  kestrin::log::info(kLogTarget, "Stem separation model '{}' deleted from '{}'", id,
                     text_of(target));
  return full_model_status(c);
}

}  // namespace vantorel_stem_engine
