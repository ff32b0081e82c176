// Test helper: opens a library and changes it in a loop until it is killed: imports, deletes to
// the bin and restores from it. It prints one line per finished change ("import <name>",
// "delete <name>", "restore <name>") so the test knows what must survive the kill.

#include <cstdio>
#include <random>
#include <string>

#include "lib/library/library.h"

using namespace kestrin::library;

namespace {

void done(const char* what, const std::string& name) {
  std::printf("%s %s\n", what, name.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <library folder> <seed>\n", argv[0]);
    return 2;
  }
  Options options;
  options.app_id = "stress";
  options.app_version = "1";
  auto opened = Library::open(argv[1], options);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
    return 1;
  }
  Library& lib = **opened;
  if (!lib.register_kinds({KindRegistration{"sample", "Sample"}})) return 1;
  std::mt19937_64 rng(std::stoull(argv[2]));
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 0; i < 100000; ++i) {
    const auto roll = rng() % 4;
    if (roll == 0 && lib.asset_count() > 0) {
      const auto assets = lib.all_assets();
      const auto& a = assets[rng() % assets.size()];
      auto r = lib.delete_asset(a.id);
      if (!r) {
        std::fprintf(stderr, "delete: %s\n", r.error().message().c_str());
        return 1;
      }
      done("delete", a.name);
      continue;
    }
    if (roll == 1) {
      const auto bin = lib.recycle_list();
      if (!bin.empty()) {
        const auto& e = bin[rng() % bin.size()];
        auto r = lib.recycle_restore(e.id, false);
        if (!r) {
          std::fprintf(stderr, "restore: %s\n", r.error().message().c_str());
          return 1;
        }
        done("restore", e.name);
        continue;
      }
    }
    std::vector<std::uint8_t> bytes(1024 + rng() % 65536);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    auto up = lib.stage_bytes(bytes);
    if (!up) return 1;
    ImportRequest req;
    req.kind = "sample";
    req.name = "take " + std::string(argv[2]) + "-" + std::to_string(i);
    req.members = {MemberInput{MemberSource::staged(up->id), "take.wav", "audio"}};
    req.provenance = ProvenanceInput{ProvenanceMethod::kCreated, "stress", "1", {}, {}};
    auto r = lib.import(req);
    if (!r) {
      std::fprintf(stderr, "import: %s\n", r.error().message().c_str());
      return 1;
    }
    done("import", r->asset.name);
  }
  return 0;
}
