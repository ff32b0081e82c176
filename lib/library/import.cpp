// Uploads into staging and importing content as assets, with the member steps that every flow
// taking content in shares.

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include "lib/library/impl.h"
#include "platform/core/encoding.h"
#include "platform/core/sha256.h"
#include "platform/core/uuid.h"

namespace kestrin::library {

namespace {

// Compares whole path components rather than text prefixes: with base /a/lib, the path /a/lib/x is
// under it, while /a/library is not because "library" differs from "lib". A path equal to base
// counts as under it.
bool under(const Path& path, const Path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> member_hashes(const std::vector<Member>& members) {
  std::vector<std::string> out;
  out.reserve(members.size());
  for (const auto& m : members) out.push_back(m.hash);
  return out;
}

// ---- uploads ------------------------------------------------------------------------------------

Path Library::Impl::upload_path(std::string_view id) const {
  // The id becomes a file name, so it has to be a canonical UUID before it is joined to the path.
  // An id such as "../x" raises here, and part_path gets the same check by building on this
  // method.
  if (!is_canonical_uuid(id)) raise(Error::invalid("staged upload id " + quoted_form(id)));
  return root / "staging" / "uploads" / std::string(id);
}

Path Library::Impl::part_path(std::string_view id) const {
  Path p = upload_path(id);
  // The suffix is appended to the file name itself, so the part sits beside the finished upload in
  // the same folder and a rename between the two names stays within it.
  p += ".part";
  return p;
}

std::string Library::Impl::stage_begin() {
  std::string id = new_uuid_v4();
  const Path part = part_path(id);
  make_folders(fs, part.parent_path());
  // O_EXCL turns an existing file of that name into an error instead of a reuse. No descriptor is
  // kept: each later call finds the upload again through its id.
  ok(fs::File::open(fs, part, O_WRONLY | O_CREAT | O_EXCL, 0666));
  return id;
}

// Returns the new size, which is the offset the next call must give. After 100 bytes, a 50 byte
// piece at offset 100 returns 150; sending it again at offset 100 is refused because the file now
// holds 150.
std::uint64_t Library::Impl::stage_append(std::string_view id, std::uint64_t offset,
                                          std::span<const std::uint8_t> piece) {
  if (piece.size() > kPieceSize)
    raise(Error(ErrorKind::kTooLarge, "a piece of " + std::to_string(piece.size()) +
                                          " bytes is over the " + std::to_string(kPieceSize) +
                                          " byte limit"));
  const Path part = part_path(id);
  // Without O_CREAT, an id that was never begun, or whose part is already finished or aborted,
  // comes out as not found instead of starting a new file.
  auto f = fs::File::open(fs, part, O_WRONLY | O_APPEND);
  if (!f) {
    if (f.error().not_found()) raise(Error::not_found(upload_detail(id)));
    raise_io(f.error());
  }
  // The file's own size is the only record of progress. If a write fails halfway, the bytes that
  // landed count here, so a retry at the old offset is refused rather than written after them.
  const std::uint64_t size = ok(fs.fstat(f->fd())).size;
  if (size != offset)
    raise(Error::invalid(upload_detail(id) + " has " + std::to_string(size) + " bytes, not " +
                         std::to_string(offset)));
  // Reaching the limit exactly is accepted. One byte more drops the whole upload, not just this
  // piece, so a later append finds no part to continue.
  if (offset + piece.size() > kUploadLimit) {
    f->reset();
    (void)fs.unlink(part);
    raise(Error(ErrorKind::kTooLarge, "an upload over " + std::to_string(kUploadLimit) + " bytes"));
  }
  ok(fs.write_all(f->fd(), piece.data(), piece.size()));
  return offset + piece.size();
}

// Turns the part into a finished upload in three names: "<id>.part" is read, "<id>.finishing" is
// written from it, and that is renamed to "<id>". Only the last name is accepted as a staged
// source by check_member_inputs.
StagedUpload Library::Impl::stage_finish(std::string_view id) {
  const Path part = part_path(id);
  auto src = fs::File::open(fs, part, O_RDONLY);
  if (!src) {
    if (src.error().not_found()) raise(Error::not_found(upload_detail(id)));
    raise_io(src.error());
  }
  const Path target = upload_path(id);
  // Written under a temporary name and renamed once flushed and re-read, so a stop in the
  // middle never leaves a cut-short file under the name that operations take as finished.
  Path temp = target;
  // The name is fixed for an id, so a finish that stopped halfway may have left a file here; it is
  // removed before the new attempt writes.
  temp += ".finishing";
  (void)fs.unlink(temp);
  ObjectStore::Staged staged;
  try {
    staged = store.stage(std::move(*src), temp);
    // Never over a finished upload that is already there.
    ok(fs::rename_no_replace(fs, temp, target));
  } catch (const Error& e) {
    // An ordinary error ends the upload: both working files go and the caller has to begin again.
    // After a kFault the files are left as they are.
    if (e.kind() != ErrorKind::kFault) {
      (void)fs.unlink(temp);
      (void)fs.unlink(part);
    }
    throw;
  }
  (void)fs.unlink(part);
  // The upload is reported finished only once its name is on stable storage.
  sync_folder(fs, target.parent_path());
  return StagedUpload{std::string(id), hash_text(staged.hex), staged.bytes};
}

// A part that is already gone counts as success, so aborting twice does no harm. A finished upload
// is not touched, since only the ".part" name is removed.
void Library::Impl::stage_abort(std::string_view id) {
  auto r = fs.unlink(part_path(id));
  if (!r && !r.error().not_found()) raise_io(r.error());
}

// Stages content that is already in memory in one call. It writes straight under the final name,
// with no part or temporary file, because the new id reaches the caller only after the file has
// been flushed and checked.
StagedUpload Library::Impl::stage_bytes(std::span<const std::uint8_t> bytes) {
  const std::string id = new_uuid_v4();
  const Path target = upload_path(id);
  // Remembered so that the cleanup below does not delete a file that was there before this call
  // when O_EXCL refuses the name.
  const bool existed = static_cast<bool>(fs.lstat(target));
  try {
    make_folders(fs, target.parent_path());
    auto f = ok(fs::File::open(fs, target, O_WRONLY | O_CREAT | O_EXCL, 0666));
    Sha256 h;
    // Hashes and writes the same block from memory, so the file is not read back to compute the
    // hash. Empty input skips the loop and yields an empty file with the hash of zero bytes.
    for (std::size_t at = 0; at < bytes.size(); at += kHashBlock) {
      const std::size_t n = std::min(kHashBlock, bytes.size() - at);
      h.update(bytes.data() + at, n);
      ok(fs.write_all(f.fd(), bytes.data() + at, n));
    }
    ok(fs.sync(f.fd()));
    f.reset();
    const std::string hex = to_hex(h.finish());
    // The file is flushed and closed before it is checked against the computed hash and length,
    // and the folder is synced last. A failure at any of these steps means no id is returned.
    store.check_staged(target, hex, bytes.size());
    sync_folder(fs, target.parent_path());
    return StagedUpload{id, hash_text(hex), bytes.size()};
  } catch (const Error& e) {
    if (!existed && e.kind() != ErrorKind::kFault) (void)fs.unlink(target);
    throw;
  }
}

// ---- member steps -------------------------------------------------------------------------------

void Library::Impl::check_member_inputs(const std::vector<MemberInput>& inputs,
                                        bool moves_allowed) {
  // Both import and the legacy import run these checks before they create their operation, so
  // input refused here leaves no journal record and no staged file.
  if (inputs.empty()) raise(Error::invalid("an asset needs at least one member"));
  std::vector<std::string> folded;
  folded.reserve(inputs.size());
  for (const auto& in : inputs) {
    value_or_raise(validate_member_path(in.path));
    // Paths are compared in folded form, so two that differ only in what fold evens out count as
    // the same member. The list keeps the order of inputs, because the last loop pairs them by
    // index.
    std::string f = fold(in.path, true);
    if (std::find(folded.begin(), folded.end(), f) != folded.end())
      raise(Error::invalid_path(quoted_form(in.path) + " appears twice"));
    folded.push_back(std::move(f));
    const std::string& src = in.source.value;
    switch (in.source.kind) {
      case MemberSource::Kind::kFile:
        // Only the form of the path is checked for a plain file source. Whether it exists and is a
        // regular file is found out when stage_and_publish_moving opens it.
        if (src.empty() || src.front() != '/')
          raise(Error::invalid_path("source " + quoted_form(src) + " is not absolute"));
        break;
      case MemberSource::Kind::kStaged: {
        // Looks for the finished name only, so an upload that still has just its part is reported
        // as not found.
        auto st = fs.stat(upload_path(src));
        if (!st || !st->is_regular()) raise(Error::not_found(upload_detail(src)));
        break;
      }
      case MemberSource::Kind::kMove: {
        if (!moves_allowed)
          raise(Error::invalid(quoted_form(src) +
                               ": only a binned app item or a legacy entry can move a file"));
        if (src.empty() || src.front() != '/')
          raise(Error::invalid_path("source " + quoted_form(src) + " is not absolute"));
        // Moving takes the file away from where it is, so a source inside the library would be
        // pulled out of the library's own folders.
        if (under(Path(src), root))
          raise(Error::invalid_path(quoted_form(src) + " is inside the library"));
        // lstat looks at the name itself, so a symbolic link is refused as not a plain file even
        // when it points to one.
        auto st = fs.lstat(src);
        if (!st) {
          if (st.error().not_found()) raise(Error::not_found(source_detail(src)));
          raise_io(st.error());
        }
        if (!st->is_regular()) raise(Error::invalid_path("source " + src + " is not a plain file"));
        break;
      }
    }
  }
  // The first move takes the file from its place, so a second member naming the same source would
  // find nothing there. Two members may still copy from one file source.
  std::vector<std::string_view> moved;
  for (const auto& in : inputs) {
    if (in.source.kind != MemberSource::Kind::kMove) continue;
    if (std::find(moved.begin(), moved.end(), in.source.value) != moved.end())
      raise(Error::invalid_path(quoted_form(in.source.value) + " moves twice"));
    moved.push_back(in.source.value);
  }
  // No member may be a file where another needs a folder. For "a/b/c" the loop looks up "a" and
  // then "a/b" among all members, so the order in which they were given does not matter.
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& f = folded[i];
    for (std::size_t slash = f.find('/'); slash != std::string::npos;
         slash = f.find('/', slash + 1)) {
      if (std::find(folded.begin(), folded.end(), f.substr(0, slash)) != folded.end())
        raise(
            Error::invalid_path(quoted_form(inputs[i].path) + " is inside another member's path"));
    }
  }
}

// Stages and publishes one member at a time, returning them in input order. It is not all or
// nothing: if the third member fails, the first two are already published, and the callers hand
// the failure to after_failure.
std::vector<Member> Library::Impl::stage_and_publish_moving(const std::string& op_id,
                                                            const std::vector<MemberInput>& inputs,
                                                            const std::vector<MoveRecord>& moves) {
  std::vector<Member> out;
  out.reserve(inputs.size());
  const Path dir = staging_dir(op_id);
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    const MemberInput& in = inputs[n];
    // Staged files are named by position, since member paths may contain slashes. The same number
    // ties a moving member to its MoveRecord.
    const Path staged_path = dir / std::to_string(n);
    ObjectStore::Staged staged;
    switch (in.source.kind) {
      case MemberSource::Kind::kFile: {
        // The path was checked against the folder scope before the work began: a link put
        // anywhere on it since then is refused, never followed.
        auto src = open_file_no_links(fs, in.source.value, O_RDONLY | O_NONBLOCK);
        if (!src) {
          if (src.error().not_found()) raise(Error::not_found(source_detail(in.source.value)));
          if (src.error().code == ELOOP || src.error().code == ENOTDIR)
            raise(Error::invalid_path("source " + in.source.value + " is not a file"));
          raise_io(src.error());
        }
        // O_NONBLOCK lets the open return at once on a named pipe, and this check then refuses it.
        // It asks the open descriptor, so the file checked is the one that gets copied.
        if (!ok(fs.fstat(src->fd())).is_regular())
          raise(Error::invalid_path("source " + in.source.value + " is not a file"));
        staged = store.stage(std::move(*src), staged_path);
        break;
      }
      case MemberSource::Kind::kStaged: {
        const Path upload = upload_path(in.source.value);
        make_folders(fs, dir);
        ok(store.link_or_copy(upload, staged_path));
        // The input carries only the upload's id, so hash and length are taken afresh from the
        // file that is about to be published.
        Hashed h = hash_file(fs, staged_path);
        staged = ObjectStore::Staged{staged_path, h.hex, h.bytes};
        break;
      }
      case MemberSource::Kind::kMove: {
        // The record has to exist before the file is touched, because it holds the origin, hash
        // and length that the rest of this case works from. import passes no records, having
        // refused moves beforehand.
        auto rec = std::find_if(moves.begin(), moves.end(),
                                [&](const MoveRecord& m) { return m.index == n; });
        if (rec == moves.end())
          raise(Error::invalid("move " + quoted_form(in.source.value) + " was not recorded first"));
        const std::string hex = value_or_raise(parse_hash(rec->hash));
        make_folders(fs, dir);
        // Named through its folder, opened following no link: the move cannot be redirected
        // out of the folder the scope checked.
        auto src = open_outside(fs, rec->from);
        if (!src) {
          if (src.error().not_found()) raise(Error::not_found(source_detail(rec->from)));
          raise_io(src.error());
        }
        // Another volume, or a file with another name elsewhere: copy it in; the source stays
        // until the operation commits. (A moved file is published by linking, so a write
        // through its other name would change a stored object.)
        auto copy_in = [&] {
          fs::File from(fs, ok(fs.open_at(src->dir.fd(), src->name, O_RDONLY | O_NONBLOCK)));
          staged = store.stage(std::move(from), staged_path);
          // The copy must match what was recorded before the operation started. On a mismatch
          // nothing is published for this member and the source is still in its place.
          if (staged.hex != hex || staged.bytes != rec->bytes)
            raise(Error::hash_mismatch(rec->from + " changed while it was being moved"));
        };
        auto own = fs.lstat_at(src->dir.fd(), src->name);
        if (!own) {
          if (own.error().not_found()) raise(Error::not_found(source_detail(rec->from)));
          raise_io(own.error());
        }
        if (own->links > 1) {
          copy_in();
          break;
        }
        auto moved = fs.rename_at(src->dir.fd(), src->name, staged_path);
        if (moved) {
          {
            // Content first, then the folders holding the new name, and the source folder last.
            // Syncing the source folder earlier could make the loss of the old name durable before
            // the new one.
            auto f = ok(fs::File::open(fs, staged_path, O_RDONLY));
            ok(fs.sync(f.fd()));
          }
          sync_folder(fs, dir);
          sync_folder(fs, dir.parent_path());
          ok(fs.sync(src->dir.fd()));
          // The file may have changed between recording and renaming, so the moved content is
          // checked against the record before it is published.
          staged = store.check_staged(staged_path, hex, rec->bytes);
        } else if (moved.error().not_found()) {
          raise(Error::not_found(source_detail(rec->from)));
        } else if (moved.error().is_fault()) {
          raise_io(moved.error());
        } else {
          // Any other rename error, such as a source on another volume, falls back to copying. A
          // missing source or a fault does not, as a copy could not mend either.
          copy_in();
        }
        break;
      }
    }
    // All three kinds of source meet here with staged filled in, and a member is listed only after
    // its content is published.
    store.publish(staged);
    out.push_back(Member{in.path, hash_text(staged.hex), staged.bytes, in.role});
  }
  return out;
}

void Library::Impl::clean_staging(const std::string& op_id,
                                  const std::vector<MemberInput>& inputs) {
  (void)fs::remove_tree(fs, staging_dir(op_id));
  // Uploads are used up only on the way to a successful result; the callers here do not reach this
  // when they report failure. The id check keeps upload_path from raising during cleanup.
  for (const auto& in : inputs) {
    if (in.source.kind != MemberSource::Kind::kStaged || !is_canonical_uuid(in.source.value))
      continue;
    (void)fs.unlink(upload_path(in.source.value));
  }
}

// ---- import -------------------------------------------------------------------------------------

AssetResult Library::Impl::import(const ImportRequest& req) {
  const KindRegistration k = kind(req.kind);
  const std::string cleaned = value_or_raise(validate_name(req.name, k.max_name_bytes));
  check_member_inputs(req.members, false);
  auto [name, was_numbered] =
      value_or_raise(resolve_name_clash(k, cleaned, req.on_name_clash, names_in_use(k, {})));
  // The id is chosen before the operation starts, so the operation names its asset from the
  // beginning and the catch below can look the asset up by it.
  const std::string asset_id = new_uuid_v4();
  Op op = op_create(OpKind::kImport, asset_id, std::nullopt);

  // Shared by the normal path and the one where a failed step turns out to have gone through.
  // renamed_from carries the name as requested, before cleaning.
  auto finish = [&](AssetManifest asset) {
    clean_staging(op.id, req.members);
    AssetResult r{std::move(asset), std::nullopt};
    if (was_numbered) r.renamed_from = req.name;
    return r;
  };
  try {
    op_move(op, OpState::kWriting);
    std::vector<Member> members = stage_and_publish_moving(op.id, req.members, {});
    // Set before the transition, so the operation handed to op_move already lists the objects it
    // published.
    op.objects = member_hashes(members);
    op_move(op, OpState::kVerifying);
    check_published(members);
    AssetManifest a;
    a.schema_version = kSchemaVersion;
    a.id = asset_id;
    a.kind = k.id;
    a.name = name;
    a.members = std::move(members);
    a.metadata = req.metadata;
    a.tags = req.tags;
    a.completeness = req.completeness;
    // The clock is read once, so the import time, created_at and updated_at of a new asset are
    // equal.
    const std::uint64_t t = now();
    a.provenance = Provenance{req.provenance.method,
                              t,
                              req.provenance.app_id,
                              req.provenance.app_version,
                              req.provenance.device_instance_id,
                              clean_locator(req.provenance.source_locator)};
    a.created_at = a.updated_at = t;
    // The asset is stored before the operation is marked committed. In the other order, a stop
    // between the two would leave a committed import with no asset.
    put_asset(a);
    op_move(op, OpState::kCommitted);
    return finish(std::move(a));
  } catch (const Error& e) {
    // after_failure tells whether the import stands in spite of the error. If it does, the asset
    // is fetched again by id, since the manifest built above is out of scope.
    if (!after_failure(op.id, e)) throw;
    return finish(get_asset(asset_id));
  }
}

// ---- the public wrappers ------------------------------------------------------------------------

Result<std::string> Library::stage_begin() {
  // guard turns what the implementation raises into the error side of the Result. The staging
  // wrappers report no change, as they touch neither assets nor journal.
  return guard([&] { return impl_->stage_begin(); });
}
Result<std::uint64_t> Library::stage_append(std::string_view id, std::uint64_t offset,
                                            std::span<const std::uint8_t> piece) {
  return guard([&] { return impl_->stage_append(id, offset, piece); });
}
Result<StagedUpload> Library::stage_finish(std::string_view id) {
  return guard([&] { return impl_->stage_finish(id); });
}
Result<void> Library::stage_abort(std::string_view id) {
  return guard([&] { impl_->stage_abort(id); });
}
Result<StagedUpload> Library::stage_bytes(std::span<const std::uint8_t> bytes) {
  return guard([&] { return impl_->stage_bytes(bytes); });
}
Result<std::filesystem::path> Library::upload_path(std::string_view id) const {
  return guard([&] { return impl_->upload_path(id); });
}
Result<AssetResult> Library::import(const ImportRequest& request) {
  return telling(*impl_, guard([&] { return impl_->import(request); }), [](const AssetResult& r) {
    return std::vector{Change::assets({r.asset.id}), Change::journal()};
  });
}

}  // namespace kestrin::library
