// Listing, updating and renaming assets, and exporting members out of the store.

#include <fcntl.h>

#include <algorithm>
#include <functional>

#include "lib/library/impl.h"

namespace kestrin::library {

namespace {

constexpr std::size_t kNameMax = 255;  // bytes in one file name (Linux file systems)

}  // namespace

AssetPage Library::Impl::list_assets(const AssetQuery& q) const {
  // The search text and tag are folded once, before the loop, to be compared with the folded name
  // and tags kept in each slot.
  const std::optional<std::string> search =
      q.search ? std::optional(fold(*q.search, true)) : std::nullopt;
  const std::optional<std::string> tag = q.tag ? std::optional(fold(*q.tag, true)) : std::nullopt;
  // Holds pointers into the asset table, which must not change until the page is filled. The page
  // itself gets copies.
  std::vector<const AssetSlot*> hits;
  hits.reserve(assets.size());
  for (const auto& [id, slot] : assets) {
    const AssetManifest& a = slot.asset;
    if (q.kind && a.kind != *q.kind) continue;
    if (q.device_instance_id && a.provenance.device_instance_id != q.device_instance_id) continue;
    // A tag filter must equal a whole folded tag, while the search below accepts a part of the
    // name or of any tag: "kic" finds the tag "kick" as a search but not as a tag.
    if (tag &&
        std::find(slot.tags_folded.begin(), slot.tags_folded.end(), *tag) == slot.tags_folded.end())
      continue;
    if (search && slot.name_folded.find(*search) == std::string::npos &&
        std::none_of(slot.tags_folded.begin(), slot.tags_folded.end(),
                     [&](const std::string& t) { return t.find(*search) != std::string::npos; }))
      continue;
    hits.push_back(&slot);
  }
  // Ties by id make the order total, so the (unordered) table's order never shows, and a
  // descending listing is the ascending one reversed. Only the rows up to the end of the page
  // are put in order.
  auto by_id = [](const AssetSlot* a, const AssetSlot* b) { return a->asset.id < b->asset.id; };
  std::function<bool(const AssetSlot*, const AssetSlot*)> less;
  switch (q.sort) {
    case AssetSort::kName:
      less = [&](const AssetSlot* a, const AssetSlot* b) {
        int c = a->name_folded.compare(b->name_folded);
        return c != 0 ? c < 0 : by_id(a, b);
      };
      break;
    case AssetSort::kCreated:
      less = [&](const AssetSlot* a, const AssetSlot* b) {
        if (a->asset.created_at != b->asset.created_at)
          return a->asset.created_at < b->asset.created_at;
        return by_id(a, b);
      };
      break;
    case AssetSort::kUpdated:
      less = [&](const AssetSlot* a, const AssetSlot* b) {
        if (a->asset.updated_at != b->asset.updated_at)
          return a->asset.updated_at < b->asset.updated_at;
        return by_id(a, b);
      };
      break;
  }
  // A limit above the maximum is lowered without an error, and a limit of 0 gives no rows but
  // still the total. With 50 hits, offset 40 and a limit of 20, the page ends at min(50, 60) = 50
  // and holds 10 rows.
  const std::uint64_t limit = q.limit ? std::min(*q.limit, kMaxPageSize) : kDefaultPageSize;
  const std::size_t end_of_page =
      static_cast<std::size_t>(std::min<std::uint64_t>(hits.size(), q.offset + limit));
  auto order = [&](const AssetSlot* a, const AssetSlot* b) {
    // Descending order swaps the arguments instead of negating the result. A negated comparison
    // would call an element less than itself, which breaks the strict ordering the sort requires.
    return q.descending ? less(b, a) : less(a, b);
  };
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(end_of_page),
                    hits.end(), order);
  AssetPage page;
  // Counts the hits before paging, so a caller can work out how many pages there are.
  page.total = hits.size();
  // The start is held to the end of the page, so an offset past the last hit gives an empty page.
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(q.offset, end_of_page));
       i < end_of_page; ++i)
    page.items.push_back(hits[i]->asset);
  return page;
}

// Edits a copy and stores it at the end. A field that is not given keeps its value, and a given
// one replaces the old value whole: tags are not merged. The update time moves even if no field is
// given.
AssetManifest Library::Impl::update_asset(std::string_view id, const AssetUpdate& u) {
  AssetManifest a = get_asset(id);
  if (u.metadata) a.metadata = *u.metadata;
  if (u.tags) a.tags = *u.tags;
  if (u.completeness) a.completeness = *u.completeness;
  a.updated_at = now();
  put_asset(a);
  return a;
}

AssetResult Library::Impl::rename_asset(std::string_view id, std::string_view name,
                                        std::optional<OnNameClash> on_clash) {
  AssetManifest a = get_asset(id);
  const KindRegistration k = kind(a.kind);
  const std::string requested = value_or_raise(validate_name(name, k.max_name_bytes));
  // Checking the length before numbering is enough, because resolve_name_clash adds numbers only
  // for kinds that keep both, never for those limited to shorter names. Each of these steps raises
  // on refusal, before put_asset has stored anything.
  value_or_raise(check_relocation(k, a.name, requested));
  auto [chosen, was_numbered] = value_or_raise(resolve_name_clash(
      k, requested, on_clash.value_or(OnNameClash::kKindRule), names_in_use(k, a.id)));
  a.name = chosen;
  a.updated_at = now();
  put_asset(a);
  AssetResult r{std::move(a), std::nullopt};
  // Holds the cleaned name, not the raw argument, and is set only when a number was added: "Kick"
  // saved as "Kick 2" reports "Kick".
  if (was_numbered) r.renamed_from = requested;
  return r;
}

namespace {

// Besides the slash, which would split the name into folders, these are characters that Windows
// refuses in file names.
bool is_forbidden_in_file_name(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return is_control(c);
  }
}

std::string export_base(std::string_view name) {
  std::string out;
  // Invalid bytes are replaced first, so the slices copied below are whole, valid characters.
  const std::string clean = lossy_utf8(name);
  for (std::size_t i = 0; i < clean.size();) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(clean, i);
    if (is_forbidden_in_file_name(cp))
      out.push_back('_');
    else
      out.append(clean, start, i - start);
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // The added underscore keeps the export from being a hidden file and fills in for a name with
  // nothing left: ".kit" becomes "_.kit" and ".." becomes "_". "A/B: mix." comes out as "A_B_
  // mix".
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return out;
}

// Cuts the base (at a character boundary, then trims it again) so that base + suffix + ext fits
// one file name: a long asset name is exported under a shortened name instead of failing.
std::string fit(std::string base, std::string_view suffix, std::string_view ext) {
  const std::size_t fixed = suffix.size() + ext.size();
  if (base.size() + fixed <= kNameMax) return base + std::string(suffix) + std::string(ext);
  // For suffix " 2" and ext ".wav", fixed is 6 and the base may keep 249 bytes. When suffix and
  // extension fill the limit alone, one byte is still set aside for the base.
  std::size_t room = fixed >= kNameMax ? 1 : kNameMax - fixed;
  while (room > 0 && room < base.size() && (static_cast<unsigned char>(base[room]) & 0xC0) == 0x80)
    --room;
  base.resize(std::min(room, base.size()));
  while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.pop_back();
  if (base.empty()) base = "_";
  std::string e(ext);
  // The extension gives way only when shortening the base was not enough: with no suffix and a
  // 300-byte extension, a base "Kick" shrinks to "K" and the extension to 254 bytes.
  if (base.size() + suffix.size() + e.size() > kNameMax)
    e.resize(kNameMax > base.size() + suffix.size() ? kNameMax - base.size() - suffix.size() : 0);
  return base + std::string(suffix) + e;
}

}  // namespace

// Writes a single member as one file named after the asset, and several members as a folder
// holding their member paths. The target is claimed first and filled afterwards, and each member's
// content is checked against its recorded hash.
ExportResult Library::Impl::export_members(const std::string& name,
                                           const std::vector<Member>& members, const Path& dest,
                                           OnNameClash on_clash) {
  if (members.empty()) raise(Error::invalid(name + " has nothing to export"));
  const std::string d = dest.string();
  auto dst = fs.stat(dest);
  // Only an absolute path is accepted, so the result does not depend on the process's working
  // directory.
  if (d.empty() || d.front() != '/' || !dst || !dst->is_dir())
    raise(Error::invalid_path(d + " is not a folder"));
  const std::string base = export_base(name);
  const bool single = members.size() == 1;
  std::string ext;
  if (single) {
    const std::string& p = members[0].path;
    const auto slash = p.rfind('/');
    // The folder part is dropped before splitting; otherwise a path like "a.b/kick" would give the
    // extension ".b/kick".
    ext = split_extension(slash == std::string::npos ? p : p.substr(slash + 1)).second;
  }
  Path created;
  std::optional<fs::File> single_file;
  // The name is claimed by creating it: O_EXCL and mkdir both fail if something is already there,
  // so no other process can take the name between a check and the creation. The first try has no
  // number and the second uses " 2".
  for (std::uint32_t k = 1;; ++k) {
    if (k > 99'999) raise(Error(ErrorKind::kNameTaken, base));
    const Path candidate = dest / fit(base, k == 1 ? "" : " " + std::to_string(k), ext);
    fs::IoResult<void> made;
    if (single) {
      auto f = fs::File::open(fs, candidate, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (f) single_file = std::move(*f);
      made = f ? fs::IoResult<void>{} : std::unexpected(f.error());
    } else {
      made = fs.mkdir(candidate, 0777);
    }
    if (made) {
      created = candidate;
      break;
    }
    // Only an existing target leads to another try. Any other error would most likely return for
    // each number, so it is raised at once.
    if (!made.error().exists()) raise_io(made.error());
    // Any policy other than kRefuse leads to numbering here; the asset kind's relocation rule
    // plays no part in an export.
    if (on_clash == OnNameClash::kRefuse) raise(Error(ErrorKind::kNameTaken, candidate.string()));
  }
  ExportResult result;
  try {
    for (const auto& m : members) {
      fs::File target;
      Path target_path;
      if (single) {
        // Goes on with the handle that claimed the name, since opening the path again with O_EXCL
        // would fail on the file just created.
        target = std::move(*single_file);
        target_path = created;
      } else {
        // This must come before the join, as a `..` segment would lead out of the created folder.
        // A single member skips it because its path supplies no more than the extension.
        value_or_raise(validate_member_path(m.path));
        target_path = created / m.path;
        make_folders(fs, target_path.parent_path());
        // O_EXCL makes a second member with the same path fail instead of overwriting the first.
        target = ok(fs::File::open(fs, target_path, O_WRONLY | O_CREAT | O_EXCL, 0666));
      }
      const std::string hex = value_or_raise(parse_hash(m.hash));
      auto src = fs::File::open(fs, store.object_path(hex), O_RDONLY);
      if (!src) {
        if (src.error().is_fault()) raise_io(src.error());
        raise(Error::not_found(object_detail(m.hash)));
      }
      Hashed h = copy_hashing(fs, std::move(*src), target.fd());
      ok(fs.sync(target.fd()));
      target.reset();
      // The hash is computed during the copy, so a mismatch shows only once the bytes are written.
      // The raise then leads to the handler below, which removes them.
      if (hash_text(h.hex) != m.hash) raise(Error::hash_mismatch(object_detail(m.hash)));
      result.files.push_back(lossy_utf8(target_path.native()));
    }
  } catch (const Error& e) {
    single_file.reset();
    // Removing the whole target cannot take files that were there before, since this call created
    // it exclusively. After a fault it is left in place. The removal's own result is ignored so
    // that the caller gets the original error.
    if (e.kind() != ErrorKind::kFault) (void)fs::remove_tree(fs, created);
    throw;
  }
  return result;
}

// ---- the public wrappers ------------------------------------------------------------------------

AssetPage Library::list_assets(const AssetQuery& query) const {
  return impl_->list_assets(query);
}
Result<AssetManifest> Library::update_asset(std::string_view id, const AssetUpdate& update) {
  // The function passed last builds the change notice from the id in the result. The exports below
  // use guard alone, as they alter no stored asset.
  return telling(*impl_, guard([&] { return impl_->update_asset(id, update); }),
                 [](const AssetManifest& a) { return std::vector{Change::assets({a.id})}; });
}
Result<AssetResult> Library::rename_asset(std::string_view id, std::string_view name,
                                          std::optional<OnNameClash> on_clash) {
  return telling(*impl_, guard([&] { return impl_->rename_asset(id, name, on_clash); }),
                 [](const AssetResult& r) { return std::vector{Change::assets({r.asset.id})}; });
}
Result<ExportResult> Library::export_asset(std::string_view id, const std::filesystem::path& dest,
                                           std::optional<OnNameClash> on_clash) {
  return guard([&] {
    AssetManifest a = impl_->get_asset(id);
    return impl_->export_members(a.name, a.members, dest,
                                 on_clash.value_or(OnNameClash::kKindRule));
  });
}
Result<ExportResult> Library::export_recycle_entry(std::string_view id,
                                                   const std::filesystem::path& dest,
                                                   std::optional<OnNameClash> on_clash) {
  // Shares export_members with live assets, so naming, hash checks and cleanup are the same, and
  // the entry need not be restored first.
  return guard([&] {
    RecycleEntry e = impl_->entry(id);
    return impl_->export_members(e.name, e.members(), dest,
                                 on_clash.value_or(OnNameClash::kKindRule));
  });
}

}  // namespace kestrin::library
