#pragma once

// A library in a temporary folder with the kinds the tests use, and helpers to bring content in.

#include <cstdio>

#include "tests/support.h"

namespace kestrin::library::testing {

// A canonical id that sorts by i.
inline std::string new_uuid_for_test(int i) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-000000000000", i);
  return buf;
}

inline KindRegistration sample_kind() {
  return KindRegistration{"sample", "Sample", Relocation::kKeepBoth, std::nullopt, true, false};
}

struct LibraryFixture {
  TempDir dir;
  FakeClock clock;
  std::shared_ptr<fs::FaultFs> fault = std::make_shared<fs::FaultFs>();
  std::unique_ptr<Library> lib;

  // Flushes are faulted and counted as ever; only the real disk's wait is left out.
  LibraryFixture() {
    fault->skip_device_flushes();
    reopen();
  }
  sfs::path root() const { return dir.path / "library"; }
  sfs::path outside() const { return dir.path / "outside"; }

  void reopen() {
    lib.reset();
    lib = must_open(root(), test_options(clock, fault));
    EXPECT_TRUE(lib->register_kinds(
        {sample_kind(),
         KindRegistration{"project", "Project", Relocation::kNone, std::nullopt, true, true},
         KindRegistration{"sound", "Sound", Relocation::kKeepBoth, 12, false, false}}));
  }
  void close() { lib.reset(); }

  std::string upload(std::string_view bytes) {
    auto r = lib->stage_bytes({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? r->id : "";
  }
  // A file outside the library.
  std::string file(const std::string& name, std::string_view bytes) {
    spit(outside() / name, bytes);
    return (outside() / name).string();
  }

  ImportRequest request(std::string name, std::vector<MemberInput> members,
                        std::string kind = "sample") {
    ImportRequest r;
    r.kind = std::move(kind);
    r.name = std::move(name);
    r.members = std::move(members);
    r.provenance =
        ProvenanceInput{ProvenanceMethod::kImported, "app", "1", std::nullopt, std::nullopt};
    return r;
  }
  AssetManifest import_bytes(std::string name, std::string_view bytes,
                             std::string path = "audio.wav") {
    auto r = lib->import(request(
        std::move(name), {MemberInput{MemberSource::staged(upload(bytes)), path, "audio"}}));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? r->asset : AssetManifest{};
  }
  // The (only, or last listed) operation of a kind.
  Op op_of(OpKind kind) const {
    Op found;
    for (auto& op : lib->journal_list(false))
      if (op.kind == kind) found = op;
    EXPECT_EQ(found.kind, kind);
    EXPECT_FALSE(found.id.empty()) << written(kind);
    return found;
  }
  sfs::path object_file(std::string_view bytes) const {
    const std::string hex = hash_bytes(bytes);
    return root() / "objects" / "sha256" / hex.substr(0, 2) / hex;
  }
};

}  // namespace kestrin::library::testing
